// Building credential records for the tests.
#ifndef OUTSIDE_QUENWICK_TESTS_CREDS_HELPERS_H_
#define OUTSIDE_QUENWICK_TESTS_CREDS_HELPERS_H_

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "outside/quenwick/tests/test_support.h"

namespace qwtest {

// Builds principals and credentials for the cache tests and reads caches back as plain strings. A
// test usually makes a credential, stores it, frees its own copy, and then compares the server
// names found in the cache. Principals returned here belong to the caller, who frees them with
// krb5_free_principal unless they became part of a credential that is released as a whole.
inline krb5_principal Principal(krb5_context context, const char *text) {
  krb5_principal principal = nullptr;
  EXPECT_EQ(krb5_parse_name(context, text, &principal), 0) << text;
  return principal;
}

// Copies the name into a std::string so that the library's text can be freed at once. A failure
// gives "(none)", which makes the caller's comparison fail with readable output.
inline std::string Unparse(krb5_context context, krb5_const_principal principal) {
  char *text = nullptr;
  if (krb5_unparse_name(context, principal, &text) != 0) return "(none)";
  std::string copy = text;
  krb5_free_unparsed_name(context, text);
  return copy;
}

inline void SetData(krb5_data *data, const std::string &bytes) {
  ASSERT_EQ(krb5_data_alloc(data, bytes.size()), 0);
  // An empty buffer may have a null data pointer, which must not be handed to memcpy even for zero
  // bytes.
  if (!bytes.empty()) memcpy(data->data, bytes.data(), bytes.size());
}

// A credential that owns every member (released with krb5_free_cred_contents), with one address and one
// authorization element so that deep copies have lists to copy.
inline krb5_creds MakeCreds(krb5_context context, const char *client, const char *server,
                            krb5_timestamp end) {
  krb5_creds creds;
  // Members not set below stay zero or null, so comparing, copying and freeing the credential
  // never meets stray values.
  memset(&creds, 0, sizeof creds);
  creds.client = Principal(context, client);
  creds.server = Principal(context, server);
  creds.session.keytype = 18;
  SetData(&creds.session.keyvalue, std::string(32, 'k'));
  creds.times.authtime = creds.times.starttime = 1000;
  creds.times.endtime = end;
  SetData(&creds.ticket, "ticket-for-" + std::string(server));
  creds.flags = KRB5_TKT_FORWARDABLE | KRB5_TKT_INITIAL;
  creds.addresses.len = 1;
  // The list is released by krb5_free_cred_contents with the rest, so it comes from the C heap and
  // not from new.
  creds.addresses.val = static_cast<krb5_address *>(calloc(1, sizeof(krb5_address)));
  creds.addresses.val[0].addr_type = 2;
  // The length is given because the address contains zero bytes, at which a plain C string would
  // end.
  SetData(&creds.addresses.val[0].address, std::string("\x7f\x00\x00\x01", 4));
  creds.authdata.len = 1;
  creds.authdata.val = static_cast<krb5_authdata_element *>(calloc(1, sizeof(krb5_authdata_element)));
  creds.authdata.val[0].ad_type = 1;
  SetData(&creds.authdata.val[0].ad_data, "ad");
  return creds;
}

// The server names of every credential in the cache, in iteration order.
inline std::vector<std::string> Servers(krb5_context context, krb5_ccache cache) {
  std::vector<std::string> servers;
  krb5_cc_cursor cursor = nullptr;
  EXPECT_EQ(krb5_cc_start_seq_get(context, cache, &cursor), 0);
  krb5_creds creds;
  krb5_error_code rc;
  // Each credential read owns its members and is freed before the next call fills the same
  // variable. The code is kept so that the check after the loop can tell the end of the cache from
  // a real error.
  while ((rc = krb5_cc_next_cred(context, cache, &cursor, &creds)) == 0) {
    servers.push_back(Unparse(context, creds.server));
    krb5_free_cred_contents(context, &creds);
  }
  EXPECT_EQ(rc, KRB5_CC_END);
  EXPECT_EQ(krb5_cc_end_seq_get(context, cache, &cursor), 0);
  return servers;
}

}  // namespace qwtest

#endif  // OUTSIDE_QUENWICK_TESTS_CREDS_HELPERS_H_
