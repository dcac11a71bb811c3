// Sample credentials with every field filled.
#include "outside/krbcc64/testing/test_creds.h"

#include <stdio.h>
#include <string.h>

namespace krbcc_testing {
namespace {

// Builds V5 and V4 credentials whose contents follow from an index, and compares two credentials
// by value. Each Union points at its sample's own creds, so the sample must outlive the union.
// SameV5 sends counted buffers through SameData and null-terminated lists through SameList, while
// SameV4 compares its fixed arrays directly. A zero length skips memcmp, so empty buffers may
// carry null pointers.
bool SameData(const cc_data &a, const cc_data &b) {
  return a.type == b.type && a.length == b.length && (a.length == 0 || memcmp(a.data, b.data, a.length) == 0);
}

// Compares in order: the loop fails when b ends first or an item differs, and the last line fails
// when b has items left. A null a leaves i at 0, so it equals a b that is null or holds just the
// terminator.
bool SameList(cc_data **a, cc_data **b) {
  size_t i = 0;
  for (; a != nullptr && a[i] != nullptr; ++i) {
    if (b == nullptr || b[i] == nullptr || !SameData(*a[i], *b[i])) return false;
  }
  return b == nullptr || b[i] == nullptr;
}

}  // namespace

V5Sample::V5Sample(const char *client, const char *server, int index) {
  memset(&creds, 0, sizeof creds);
  snprintf(client_, sizeof client_, "%s", client);
  snprintf(server_, sizeof server_, "%s", server);
  // The cast keeps the low eight bits: index 40 gives 280, stored as 24, for the first byte.
  for (size_t i = 0; i < sizeof key_; ++i) key_[i] = static_cast<unsigned char>(index * 7 + static_cast<int>(i));
  for (size_t i = 0; i < sizeof ticket_; ++i) ticket_[i] = static_cast<unsigned char>(index + static_cast<int>(i) * 3);
  // The index fills the last two bytes, high byte first: 258 gives 10, 0, 1, 2.
  const unsigned char address[4] = {10, 0, static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
  memcpy(address_, address, 4);
  memcpy(authdata_, "\x01\x02\x03\x04\x05\x06", 6);
  creds.client = client_;
  creds.server = server_;
  creds.keyblock = cc_data{18, sizeof key_, key_};
  creds.authtime = 1700000000 + index;
  creds.starttime = 1700000100 + index;
  creds.endtime = 1700036000 + index;
  // Even indexes get no renewal time; index 3 gives 1700600003.
  creds.renew_till = index % 2 == 0 ? 0 : 1700600000 + index;
  creds.is_skey = static_cast<cc_uint32>(index % 2);
  creds.ticket_flags = 0x40E10000u ^ static_cast<cc_uint32>(index);
  address_item_ = cc_data{2, sizeof address_, address_};
  // These pointers lead into this very object, which is why the class forbids copying: a copy
  // would still refer to the first sample's storage.
  addresses_[0] = &address_item_;
  addresses_[1] = nullptr;
  creds.addresses = addresses_;
  creds.ticket = cc_data{0, sizeof ticket_, ticket_};
  creds.second_ticket = cc_data{0, 0, nullptr};
  authdata_item_ = cc_data{1, sizeof authdata_, authdata_};
  authdata_list_[0] = &authdata_item_;
  authdata_list_[1] = nullptr;
  // Indexes divisible by 3 have no list at all, so samples 1 to 3 cover both the present and the
  // absent case.
  creds.authdata = index % 3 == 0 ? nullptr : authdata_list_;
}

cred_union V5Sample::Union() {
  cred_union u;
  u.cred_type = CC_CRED_V5;
  u.cred.pV5Cred = &creds;
  return u;
}

V4Sample::V4Sample(const char *principal, const char *service, int index) {
  memset(&creds, 0, sizeof creds);
  creds.kversion = 4;
  snprintf(creds.principal, sizeof creds.principal, "%s", principal);
  snprintf(creds.principal_instance, sizeof creds.principal_instance, "%s", "");
  snprintf(creds.service, sizeof creds.service, "%s", service);
  snprintf(creds.service_instance, sizeof creds.service_instance, "i%d", index);
  snprintf(creds.realm, sizeof creds.realm, "%s", "EXAMPLE.ORG");
  for (int i = 0; i < 8; ++i) creds.session_key[i] = static_cast<unsigned char>(index + i);
  creds.kvno = index;
  creds.str_to_key = 1;
  creds.issue_date = 1700000000 + index;
  creds.lifetime = 96;
  creds.address = 0x0100007Fu;
  // The size varies with the index, from 20 to 29 bytes for indexes of zero and up: index 7 gives
  // 27.
  creds.ticket_sz = 20 + index % 10;
  for (int i = 0; i < creds.ticket_sz; ++i) creds.ticket[i] = static_cast<unsigned char>(i ^ index);
  creds.oops = 0xDEADBEEFu;
}

cred_union V4Sample::Union() {
  cred_union u;
  u.cred_type = CC_CRED_V4;
  u.cred.pV4Cred = &creds;
  return u;
}

bool SameV5(const cc_creds &a, const cc_creds &b) {
  return strcmp(a.client, b.client) == 0 && strcmp(a.server, b.server) == 0 && SameData(a.keyblock, b.keyblock) &&
         a.authtime == b.authtime && a.starttime == b.starttime && a.endtime == b.endtime &&
         a.renew_till == b.renew_till && a.is_skey == b.is_skey && a.ticket_flags == b.ticket_flags &&
         SameList(a.addresses, b.addresses) && SameData(a.ticket, b.ticket) &&
         SameData(a.second_ticket, b.second_ticket) && SameList(a.authdata, b.authdata);
}

// The sizes are compared before the tickets, so one length serves both memcmp operands; bytes
// beyond ticket_sz don't count.
bool SameV4(const V4Cred_type &a, const V4Cred_type &b) {
  return a.kversion == b.kversion && strcmp(a.principal, b.principal) == 0 &&
         strcmp(a.principal_instance, b.principal_instance) == 0 && strcmp(a.service, b.service) == 0 &&
         strcmp(a.service_instance, b.service_instance) == 0 && strcmp(a.realm, b.realm) == 0 &&
         memcmp(a.session_key, b.session_key, 8) == 0 && a.kvno == b.kvno && a.str_to_key == b.str_to_key &&
         a.issue_date == b.issue_date && a.lifetime == b.lifetime && a.address == b.address &&
         a.ticket_sz == b.ticket_sz && memcmp(a.ticket, b.ticket, static_cast<size_t>(a.ticket_sz)) == 0 &&
         a.oops == b.oops;
}

}  // namespace krbcc_testing
