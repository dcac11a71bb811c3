/* A user's program built against the install tree: it creates and destroys a cache of the "API" type (which
   the core library can only offer after finding the plug-in in the tree's plug-in folder), looks a message up
   in an error table of its own through faultlog, and asks ticketdesk for the configured ticket lifetime.
   Prints one line per step; exits 0 only when every step gave what it should. */
#include <stdio.h>
#include <string.h>

#include "contracts/faultlog.h"
#include "contracts/quenwick.h"

/* The Leash API declares its getters without parameters. */
int Leash_get_default_lifetime(void);

static const char *const consumer_messages[] = {"Consumer table, first message", "Consumer table, second message"};

int main(void) {
  krb5_context context = NULL;
  krb5_ccache cache = NULL;
  krb5_principal client = NULL;
  const char *type;
  const char *text;
  krb5_error_code code = krb5_init_context(&context);
  if (code != 0) {
    printf("krb5_init_context failed: %d\n", (int)code);
    return 1;
  }
  code = krb5_cc_resolve(context, "API:install-consumer", &cache);
  if (code == 0) code = krb5_parse_name(context, "consumer@EXAMPLE.ORG", &client);
  if (code == 0) code = krb5_cc_initialize(context, cache, client);
  if (code != 0) {
    printf("API cache: %s\n", krb5_get_error_message(context, code));
    if (client != NULL) krb5_free_principal(context, client);
    if (cache != NULL) krb5_cc_close(context, cache);
    krb5_free_context(context);
    return 1;
  }
  type = krb5_cc_get_type(context, cache);
  printf("cache type: %s\n", type != NULL ? type : "(none)");
  code = krb5_cc_destroy(context, cache);
  krb5_free_principal(context, client);
  krb5_free_context(context);
  if (type == NULL || strcmp(type, "API") != 0 || code != 0) return 1;

  init_error_table(consumer_messages, 0x51574b00, 2);
  text = error_message(0x51574b01);
  printf("error text: %s\n", text);
  if (strcmp(text, consumer_messages[1]) != 0) return 1;

  printf("ticket lifetime: %d minutes\n", Leash_get_default_lifetime());
  return Leash_get_default_lifetime() == 90 ? 0 : 1;
}
