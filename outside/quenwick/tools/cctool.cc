// cctool: shows and fills credential caches without a KDC.
//
//   cctool list                                         every cache of the collection with its credentials
//   cctool add CACHE CLIENT SERVER [--lifetime SECONDS]  store one credential for SERVER in CACHE
//   cctool default                                      the default cache name
//   cctool switch CACHE                                 make CACHE the default of its type
//
// Several commands may follow one another in one run; they share one library context, so a MEMORY cache that
// one command fills is seen by the next.  `add` stands in for obtaining a real ticket: the session key and
// the ticket are random bytes, which no service will accept.  Session keys are never printed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "contracts/quenwick.h"
#include "platform/win32.h"

namespace {

constexpr int32_t kKeyTypeAes256 = 18;
constexpr size_t kKeyBytes = 32;
constexpr size_t kTicketBytes = 96;
constexpr long long kMaxLifetime = 10LL * 366 * 86400;

const char kUsage[] =
    "usage: cctool COMMAND...\n"
    "  list                                          list every cache and its credentials\n"
    "  add CACHE CLIENT SERVER [--lifetime SECONDS]  store a credential with random key and ticket bytes\n"
    "  default                                       print the default cache name\n"
    "  switch CACHE                                  make CACHE the default cache\n";

// Writes "cctool: text" (and the library's message for a non-zero code) as one line; the run then fails.
bool Fail(krb5_context context, krb5_error_code code, const std::string &text) {
  if (code != 0) {
    const char *message = krb5_get_error_message(context, code);
    fprintf(stderr, "cctool: %s: %s\n", text.c_str(), message);
    krb5_free_error_message(context, message);
  } else {
    fprintf(stderr, "cctool: %s\n", text.c_str());
  }
  return false;
}

std::string Unparse(krb5_context context, krb5_const_principal principal) {
  char *text = nullptr;
  if (principal == nullptr || krb5_unparse_name(context, principal, &text) != 0) return "(unknown)";
  std::string copy = text;
  krb5_free_unparsed_name(context, text);
  return copy;
}

std::string TimeText(krb5_timestamp when) {
  if (when == 0) return "-";
  time_t seconds = static_cast<time_t>(when);
  struct tm *parts = gmtime(&seconds);
  char text[32];
  if (parts == nullptr || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", parts) == 0) return "?";
  return text;
}

std::string FlagText(krb5_ticket_flags flags) {
  struct Letter {
    krb5_ticket_flags bit;
    char letter;
  };
  static constexpr Letter kLetters[] = {
      {KRB5_TKT_FORWARDABLE, 'F'},    {KRB5_TKT_FORWARDED, 'f'},    {KRB5_TKT_PROXIABLE, 'P'},
      {KRB5_TKT_PROXY, 'p'},          {KRB5_TKT_MAY_POSTDATE, 'D'}, {KRB5_TKT_POSTDATED, 'd'},
      {KRB5_TKT_INVALID, 'i'},        {KRB5_TKT_RENEWABLE, 'R'},    {KRB5_TKT_INITIAL, 'I'},
      {KRB5_TKT_PRE_AUTHENT, 'A'},    {KRB5_TKT_HW_AUTHENT, 'H'},   {KRB5_TKT_TRANSITED_POLICY_CHECKED, 'T'},
      {KRB5_TKT_OK_AS_DELEGATE, 'O'}, {KRB5_TKT_ANONYMOUS, 'a'},
  };
  std::string text;
  for (const Letter &letter : kLetters) {
    if (flags & letter.bit) text += letter.letter;
  }
  return text.empty() ? "-" : text;
}

// Fills `size` bytes from the system's secure random source.
bool RandomBytes(unsigned char *out, size_t size) {
  for (size_t i = 0; i < size; i += sizeof(unsigned int)) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) return false;
    size_t take = size - i < sizeof value ? size - i : sizeof value;
    memcpy(out + i, &value, take);
  }
  return true;
}

// Zeroes a buffer that held a session key; the stores are volatile so that the compiler cannot drop them as
// dead once the buffer is no longer read.
void Wipe(unsigned char *bytes, size_t size) {
  volatile unsigned char *p = bytes;
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// Whether a cache call's code says there is no such cache, rather than that the cache could not be read.
bool NoSuchCache(krb5_error_code code) { return code == KRB5_FCC_NOFILE || code == KRB5_CC_NOTFOUND; }

// Lists one cache: its name, principal and credentials.  A cache that cannot be read is reported (and the run
// fails), never shown as empty.
bool ListCache(krb5_context context, krb5_ccache cache, const std::string &default_name) {
  char *full = nullptr;
  std::string name = krb5_cc_get_full_name(context, cache, &full) == 0 ? full : "(unnamed)";
  krb5_xfree(full);
  printf("%s%s\n", name.c_str(), name == default_name ? " (default)" : "");
  bool ok = true;
  krb5_principal principal = nullptr;
  krb5_error_code rc = krb5_cc_get_principal(context, cache, &principal);
  if (rc == 0) {
    printf("  principal: %s\n", Unparse(context, principal).c_str());
    krb5_free_principal(context, principal);
  } else if (NoSuchCache(rc)) {
    printf("  principal: (none)\n");
  } else {
    printf("  principal: (unreadable)\n");
    ok = Fail(context, rc, "cannot read the principal of " + name);
  }
  krb5_cc_cursor creds_cursor = nullptr;
  rc = krb5_cc_start_seq_get(context, cache, &creds_cursor);
  if (rc != 0) return Fail(context, rc, "cannot list the credentials of " + name);
  krb5_creds creds;
  while ((rc = krb5_cc_next_cred(context, cache, &creds_cursor, &creds)) == 0) {
    printf("  %s  start %s  end %s  renew %s  flags %s\n", Unparse(context, creds.server).c_str(),
           TimeText(creds.times.starttime != 0 ? creds.times.starttime : creds.times.authtime).c_str(),
           TimeText(creds.times.endtime).c_str(), TimeText(creds.times.renew_till).c_str(),
           FlagText(creds.flags).c_str());
    krb5_free_cred_contents(context, &creds);
  }
  if (rc != KRB5_CC_END) ok = Fail(context, rc, "cannot list every credential of " + name);
  krb5_cc_end_seq_get(context, cache, &creds_cursor);
  return ok;
}

// Lists every cache of the collection.  A cache the collection cannot hand out is reported and the walk goes
// on; the run then fails.
bool List(krb5_context context) {
  krb5_cccol_cursor cursor = nullptr;
  krb5_error_code rc = krb5_cccol_cursor_new(context, &cursor);
  if (rc != 0) return Fail(context, rc, "cannot list the caches");
  std::string default_name = krb5_cc_default_name(context) != nullptr ? krb5_cc_default_name(context) : "";
  bool ok = true;
  for (;;) {
    krb5_ccache cache = nullptr;
    rc = krb5_cccol_cursor_next(context, cursor, &cache);
    if (rc != 0) {
      ok = Fail(context, rc, "cannot list every cache");
      continue;
    }
    if (cache == nullptr) break;
    if (!ListCache(context, cache, default_name)) ok = false;
    krb5_cc_close(context, cache);
  }
  krb5_cccol_cursor_free(context, &cursor);
  return ok;
}

bool ParseLifetime(const char *text, krb5_deltat *lifetime) {
  if (*text == '\0') return false;
  long long value = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > kMaxLifetime) return false;
  }
  if (value == 0) return false;
  *lifetime = value;
  return true;
}

bool Add(krb5_context context, const char *cache_name, const char *client_name, const char *server_name,
         krb5_deltat lifetime) {
  krb5_creds creds;
  memset(&creds, 0, sizeof creds);
  krb5_error_code rc = krb5_parse_name(context, client_name, &creds.client);
  if (rc != 0) return Fail(context, rc, std::string("cannot parse principal ") + client_name);
  bool ok = false;
  krb5_ccache cache = nullptr;
  krb5_principal owner = nullptr;
  unsigned char key[kKeyBytes];
  unsigned char ticket[kTicketBytes];
  if ((rc = krb5_parse_name(context, server_name, &creds.server)) != 0) {
    Fail(context, rc, std::string("cannot parse principal ") + server_name);
  } else if ((rc = krb5_cc_resolve(context, cache_name, &cache)) != 0) {
    Fail(context, rc, std::string("cannot open cache ") + cache_name);
  } else if ((rc = krb5_cc_get_principal(context, cache, &owner)) != 0 && !NoSuchCache(rc)) {
    // Only a cache that does not exist is created: one whose principal cannot be read is left as it is.
    Fail(context, rc, std::string("cannot read the principal of cache ") + cache_name);
  } else if (owner != nullptr && !krb5_principal_compare(context, owner, creds.client)) {
    Fail(context, 0,
         std::string("cache ") + cache_name + " belongs to " + Unparse(context, owner) + ", not " +
             Unparse(context, creds.client));
  } else if (owner == nullptr && (rc = krb5_cc_initialize(context, cache, creds.client)) != 0) {
    // Another process may have made the cache meanwhile; the type keeps a cache made for the same client.
    Fail(context, rc, std::string("cannot create cache ") + cache_name);
  } else if (!RandomBytes(key, sizeof key) || !RandomBytes(ticket, sizeof ticket)) {
    Fail(context, 0, "no random bytes are available");
  } else {
    // The record borrows the two buffers; nothing of it is released through the library below.
    creds.session.keytype = kKeyTypeAes256;
    creds.session.keyvalue = {sizeof key, key};
    creds.ticket = {sizeof ticket, ticket};
    krb5_timestamp now = static_cast<krb5_timestamp>(time(nullptr));
    creds.times.authtime = creds.times.starttime = now;
    creds.times.endtime = now + lifetime;
    creds.flags = KRB5_TKT_PRE_AUTHENT;
    if (strncmp(server_name, "krbtgt/", 7) == 0) creds.flags |= KRB5_TKT_INITIAL;
    if ((rc = krb5_cc_store_cred(context, cache, &creds)) != 0) {
      Fail(context, rc, std::string("cannot store the credential in ") + cache_name);
    } else {
      printf("stored %s for %s in %s\n", Unparse(context, creds.server).c_str(),
             Unparse(context, creds.client).c_str(), cache_name);
      ok = true;
    }
    creds.session.keyvalue = {0, nullptr};
    creds.ticket = {0, nullptr};
  }
  Wipe(key, sizeof key);
  krb5_free_principal(context, owner);
  if (cache != nullptr) krb5_cc_close(context, cache);
  krb5_free_cred_contents(context, &creds);
  return ok;
}

bool Switch(krb5_context context, const char *cache_name) {
  krb5_ccache cache = nullptr;
  krb5_error_code rc = krb5_cc_resolve(context, cache_name, &cache);
  if (rc != 0) return Fail(context, rc, std::string("cannot open cache ") + cache_name);
  rc = krb5_cc_switch(context, cache);
  krb5_cc_close(context, cache);
  if (rc != 0) return Fail(context, rc, std::string("cannot make ") + cache_name + " the default");
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) {
    fprintf(stderr, "cctool: no command given (list, add, default, switch; --help for more)\n");
    return 1;
  }
  krb5_context context = nullptr;
  krb5_error_code rc = krb5_init_context(&context);
  if (rc != 0) {
    Fail(nullptr, rc, "cannot make a library context");
    return 1;
  }
  bool ok = true;
  for (int i = 1; ok && i < argc; ++i) {
    std::string command = argv[i];
    if (command == "list") {
      ok = List(context);
    } else if (command == "default") {
      const char *name = krb5_cc_default_name(context);
      if (name != nullptr) {
        ok = printf("%s\n", name) >= 0;
      } else {
        // No name when it cannot be worked out (a registry that cannot be read, no memory): the same lookup
        // through krb5_cc_default gives the reason.
        krb5_ccache cache = nullptr;
        krb5_error_code why = krb5_cc_default(context, &cache);
        if (why == 0) {
          krb5_cc_close(context, cache);
          why = KRB5_CC_NOMEM;
        }
        ok = Fail(context, why, "cannot tell the default cache");
      }
    } else if (command == "switch") {
      if (i + 1 >= argc)
        ok = Fail(context, 0, "switch needs a cache name");
      else
        ok = Switch(context, argv[++i]);
    } else if (command == "add") {
      if (i + 3 >= argc) {
        ok = Fail(context, 0, "add needs a cache, a client and a server");
        break;
      }
      const char *cache = argv[i + 1], *client = argv[i + 2], *server = argv[i + 3];
      i += 3;
      krb5_deltat lifetime =
          krb5_config_get_time_default(context, nullptr, 36000, "libdefaults", "ticket_lifetime", nullptr);
      if (i + 1 < argc && strcmp(argv[i + 1], "--lifetime") == 0) {
        if (i + 2 >= argc || !ParseLifetime(argv[i + 2], &lifetime)) {
          ok = Fail(context, 0,
                    std::string("invalid lifetime \"") + (i + 2 < argc ? argv[i + 2] : "") +
                        "\" (whole seconds, 1 or more)");
          break;
        }
        i += 2;
      }
      ok = Add(context, cache, client, server, lifetime);
    } else {
      ok = Fail(context, 0, "unknown command \"" + command + "\" (list, add, default, switch)");
    }
  }
  fflush(stdout);
  krb5_free_context(context);
  return ok ? 0 : 1;
}
