// Fuzz target: credential records built from the input, converted between the core library's form and the
// service's.  The first byte picks the direction: a core record (principals parsed from fuzzed texts, byte
// blocks and list elements of fuzzed lengths, 64-bit times, any flags word) taken to the service form and back,
// or a service record (fuzzed principal texts, 32-bit times, null or empty lists) taken to the core form.
// Every field the conversions carry must arrive as they define it: times kept exactly when the service's
// unsigned 32-bit counts hold them and the record refused otherwise, times read back as unsigned, flags through the translation table, byte blocks borrowed on the way out and deep-copied on
// the way back.  Nothing may crash or leak.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <type_traits>
#include <vector>

#include "contracts/krbcc64.h"
#include "contracts/quenwick.h"
#include "plugin/internal/convert.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// Reads fields from the input, giving zeros once it runs out.
class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }
  uint64_t U64() { return static_cast<uint64_t>(U32()) << 32 | U32(); }
  // A block of up to `limit` bytes inside the input; its length comes first.  An empty block has no pointer.
  krb5_data Block(size_t limit = 255) {
    size_t length = Byte() % (limit + 1);
    if (length > size_ - at_) length = size_ - at_;
    krb5_data block = {length, length != 0 ? const_cast<uint8_t *>(data_ + at_) : nullptr};
    at_ += length;
    return block;
  }
  std::string Text() {
    krb5_data block = Block(127);
    return std::string(static_cast<const char *>(block.data) != nullptr ? static_cast<const char *>(block.data)
                                                                        : "",
                       block.length);
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

krb5_context context = nullptr;

bool SameBytes(const krb5_data &a, const krb5_data &b) {
  return a.length == b.length && (a.length == 0 || memcmp(a.data, b.data, a.length) == 0);
}
bool SameBytes(const cc_data_item &item, const krb5_data &block) {
  return item.length == block.length && (item.length == 0 || memcmp(item.data, block.data, item.length) == 0);
}
// A deep copy of a non-empty block lives apart from its source.
bool CopiedFrom(const krb5_data &copy, const void *source) {
  return copy.length == 0 || copy.data != source;
}

// Independent restatements of the translation: each table row moves one bit, every other bit is dropped.
uint32_t ExpectedServiceFlags(uint32_t core) {
  uint32_t out = 0;
  for (const vaultlink::FlagRow &row : vaultlink::kFlagTable) out |= (core & row.core) != 0 ? row.service : 0;
  return out;
}
uint32_t ExpectedCoreFlags(uint32_t service) {
  uint32_t out = 0;
  for (const vaultlink::FlagRow &row : vaultlink::kFlagTable) out |= (service & row.service) != 0 ? row.core : 0;
  return out;
}
bool TimeFits(krb5_timestamp time) { return time >= 0 && time <= krb5_timestamp{0xFFFFFFFF}; }
krb5_timestamp Unsigned(cc_time_t time) { return static_cast<krb5_timestamp>(static_cast<uint32_t>(time)); }

template <typename Element>
void CheckServiceList(cc_data_item *const *array, const Element *elements, uint32_t len) {
  if (len == 0) {
    Check(array == nullptr);
    return;
  }
  Check(array != nullptr);
  for (uint32_t i = 0; i < len; ++i) {
    const Element &element = elements[i];
    const cc_data_item *item = array[i];
    Check(item != nullptr);
    if constexpr (std::is_same_v<Element, krb5_address>) {
      Check(item->type == static_cast<uint32_t>(element.addr_type));
      Check(item->length == element.address.length && item->data == element.address.data);
    } else {
      Check(item->type == static_cast<uint32_t>(element.ad_type));
      Check(item->length == element.ad_data.length && item->data == element.ad_data.data);
    }
  }
  Check(array[len] == nullptr);
}

void CheckCoreList(const krb5_addresses &got, const krb5_addresses &want) {
  Check(got.len == want.len);
  Check((got.len == 0) == (got.val == nullptr));
  for (uint32_t i = 0; i < got.len; ++i) {
    Check(got.val[i].addr_type == want.val[i].addr_type);
    Check(SameBytes(got.val[i].address, want.val[i].address));
    Check(CopiedFrom(got.val[i].address, want.val[i].address.data));
  }
}
void CheckCoreList(const krb5_authdata &got, const krb5_authdata &want) {
  Check(got.len == want.len);
  Check((got.len == 0) == (got.val == nullptr));
  for (uint32_t i = 0; i < got.len; ++i) {
    Check(got.val[i].ad_type == want.val[i].ad_type);
    Check(SameBytes(got.val[i].ad_data, want.val[i].ad_data));
    Check(CopiedFrom(got.val[i].ad_data, want.val[i].ad_data.data));
  }
}

// The core record's lists as the service form of the same elements would give them back.
template <typename List, typename Element>
List ListOf(std::vector<Element> &elements) {
  return List{static_cast<uint32_t>(elements.size()), elements.empty() ? nullptr : elements.data()};
}

// Core form to service form and back.
void CoreRoundTrip(Reader &in) {
  krb5_creds creds;
  memset(&creds, 0, sizeof creds);
  const std::string client = in.Text(), server = in.Text();
  if (krb5_parse_name(context, client.c_str(), &creds.client) != 0) creds.client = nullptr;
  if (krb5_parse_name(context, server.c_str(), &creds.server) != 0) creds.server = nullptr;
  if (creds.client == nullptr || creds.server == nullptr) {
    if (creds.client != nullptr) krb5_free_principal(context, creds.client);
    if (creds.server != nullptr) krb5_free_principal(context, creds.server);
    return;
  }
  creds.session.keytype = static_cast<krb5_enctype>(in.U32());
  creds.session.keyvalue = in.Block(64);
  // Mostly times the service can hold (so the round trip runs), now and then any 64-bit value.
  const bool any_times = (in.Byte() & 7) == 0;
  for (krb5_timestamp *time : {&creds.times.authtime, &creds.times.starttime, &creds.times.endtime,
                               &creds.times.renew_till}) {
    *time = any_times ? static_cast<krb5_timestamp>(in.U64()) : static_cast<krb5_timestamp>(in.U32());
  }
  creds.ticket = in.Block();
  creds.second_ticket = in.Block();
  creds.flags = in.U32();
  std::vector<krb5_address> addresses(in.Byte() % 9);
  for (krb5_address &address : addresses) address = {static_cast<int32_t>(in.U32()), in.Block(32)};
  std::vector<krb5_authdata_element> authdata(in.Byte() % 9);
  for (krb5_authdata_element &element : authdata) element = {static_cast<int32_t>(in.U32()), in.Block(64)};
  creds.addresses = ListOf<krb5_addresses>(addresses);
  creds.authdata = ListOf<krb5_authdata>(authdata);

  cc_cred_union cred;
  const bool fits = TimeFits(creds.times.authtime) && TimeFits(creds.times.starttime) &&
                    TimeFits(creds.times.endtime) && TimeFits(creds.times.renew_till);
  Check(vaultlink::fits_cc_form(creds) == fits);
  if (!fits) {
    // Refused whole, never cut: nothing is built.
    Check(vaultlink::creds_to_cc(context, &cred, &creds) == vaultlink::kDoesNotFit);
    Check(cred.cred_type == 0 && cred.cred.pV5Cred == nullptr);
    krb5_free_principal(context, creds.client);
    krb5_free_principal(context, creds.server);
    return;
  }
  Check(vaultlink::creds_to_cc(context, &cred, &creds) == 0);
  Check(cred.cred_type == CC_CRED_V5 && cred.cred.pV5Cred != nullptr);
  const cc_v5_creds &v5 = *cred.cred.pV5Cred;
  char *text = nullptr;
  Check(krb5_unparse_name(context, creds.client, &text) == 0);
  Check(strcmp(v5.client, text) == 0);
  krb5_free_unparsed_name(context, text);
  Check(krb5_unparse_name(context, creds.server, &text) == 0);
  Check(strcmp(v5.server, text) == 0);
  krb5_free_unparsed_name(context, text);
  Check(v5.keyblock.type == static_cast<uint32_t>(creds.session.keytype));
  Check(v5.keyblock.length == creds.session.keyvalue.length && v5.keyblock.data == creds.session.keyvalue.data);
  Check(Unsigned(v5.authtime) == creds.times.authtime && Unsigned(v5.starttime) == creds.times.starttime &&
        Unsigned(v5.endtime) == creds.times.endtime && Unsigned(v5.renew_till) == creds.times.renew_till);
  Check(v5.ticket.type == 0 && v5.ticket.length == creds.ticket.length && v5.ticket.data == creds.ticket.data);
  Check(v5.second_ticket.type == 0 && v5.second_ticket.length == creds.second_ticket.length &&
        v5.second_ticket.data == creds.second_ticket.data);
  Check(v5.is_skey == (creds.second_ticket.length != 0 ? 1u : 0u));
  Check(v5.ticket_flags == ExpectedServiceFlags(creds.flags));
  CheckServiceList(v5.addresses, addresses.data(), creds.addresses.len);
  CheckServiceList(v5.authdata, authdata.data(), creds.authdata.len);

  krb5_creds back;
  memset(&back, 0, sizeof back);
  Check(vaultlink::cc_to_creds(context, &back, &cred) == 0);
  Check(krb5_principal_compare(context, back.client, creds.client));
  Check(krb5_principal_compare(context, back.server, creds.server));
  Check(back.session.keytype == creds.session.keytype);
  Check(SameBytes(back.session.keyvalue, creds.session.keyvalue));
  Check(CopiedFrom(back.session.keyvalue, creds.session.keyvalue.data));
  Check(back.times.authtime == creds.times.authtime && back.times.starttime == creds.times.starttime &&
        back.times.endtime == creds.times.endtime && back.times.renew_till == creds.times.renew_till);
  Check(SameBytes(back.ticket, creds.ticket) && CopiedFrom(back.ticket, creds.ticket.data));
  Check(SameBytes(back.second_ticket, creds.second_ticket) &&
        CopiedFrom(back.second_ticket, creds.second_ticket.data));
  Check(back.flags == ExpectedCoreFlags(ExpectedServiceFlags(creds.flags)));
  CheckCoreList(back.addresses, creds.addresses);
  CheckCoreList(back.authdata, creds.authdata);

  vaultlink::free_cc_creds(context, &cred);
  Check(cred.cred_type == 0 && cred.cred.pV5Cred == nullptr);
  krb5_free_cred_contents(context, &back);
  krb5_free_principal(context, creds.client);
  krb5_free_principal(context, creds.server);
}

// A service list from the input: no array, an array whose first entry ends it, or some items.
struct ServiceList {
  std::vector<cc_data_item> items;
  std::vector<cc_data_item *> array;
  cc_data_item **Get() { return array.empty() ? nullptr : array.data(); }
};
void ReadServiceList(Reader &in, ServiceList &list) {
  const uint8_t shape = in.Byte();
  if (shape % 4 == 0) return;  // No array at all.
  list.items.resize(shape % 4 == 1 ? 0 : shape / 4 % 9);
  for (cc_data_item &item : list.items) {
    item.type = in.U32();
    krb5_data block = in.Block(64);
    item.length = static_cast<cc_uint32>(block.length);
    item.data = block.data;
  }
  for (cc_data_item &item : list.items) list.array.push_back(&item);
  list.array.push_back(nullptr);
}
template <typename List>
void CheckFromService(const List &got, const ServiceList &want) {
  Check(got.len == want.items.size());
  Check((got.len == 0) == (got.val == nullptr));
  for (uint32_t i = 0; i < got.len; ++i) {
    const cc_data_item &item = want.items[i];
    if constexpr (std::is_same_v<List, krb5_addresses>) {
      Check(got.val[i].addr_type == static_cast<int32_t>(item.type));
      Check(SameBytes(item, got.val[i].address) && CopiedFrom(got.val[i].address, item.data));
    } else {
      Check(got.val[i].ad_type == static_cast<int32_t>(item.type));
      Check(SameBytes(item, got.val[i].ad_data) && CopiedFrom(got.val[i].ad_data, item.data));
    }
  }
}

// Service form to core form.
void ServiceToCore(Reader &in) {
  const uint8_t shape = in.Byte();
  std::string client = in.Text(), server = in.Text();
  cc_v5_creds v5;
  memset(&v5, 0, sizeof v5);
  v5.client = (shape & 1) != 0 ? nullptr : client.data();
  v5.server = (shape & 2) != 0 ? nullptr : server.data();
  v5.keyblock.type = in.U32();
  krb5_data key = in.Block(64);
  v5.keyblock.length = static_cast<cc_uint32>(key.length);
  v5.keyblock.data = key.data;
  v5.authtime = static_cast<cc_time_t>(in.U32());
  v5.starttime = static_cast<cc_time_t>(in.U32());
  v5.endtime = static_cast<cc_time_t>(in.U32());
  v5.renew_till = static_cast<cc_time_t>(in.U32());
  v5.is_skey = in.Byte();
  v5.ticket_flags = in.U32();
  krb5_data ticket = in.Block(), second = in.Block();
  v5.ticket = {in.U32(), static_cast<cc_uint32>(ticket.length), ticket.data};
  v5.second_ticket = {in.U32(), static_cast<cc_uint32>(second.length), second.data};
  ServiceList addresses, authdata;
  ReadServiceList(in, addresses);
  ReadServiceList(in, authdata);
  v5.addresses = addresses.Get();
  v5.authdata = authdata.Get();
  cc_cred_union cred;
  cred.cred_type = (shape & 4) != 0 ? static_cast<cc_int32>(in.U32()) : CC_CRED_V5;
  cred.cred.pV5Cred = (shape & 8) != 0 ? nullptr : &v5;

  krb5_creds creds;
  memset(&creds, 0xA5, sizeof creds);
  krb5_creds untouched;
  memcpy(&untouched, &creds, sizeof creds);
  const krb5_error_code result = vaultlink::cc_to_creds(context, &creds, &cred);
  const bool convertible = cred.cred_type == CC_CRED_V5 && cred.cred.pV5Cred != nullptr &&
                           v5.client != nullptr && v5.server != nullptr;
  if (!convertible) Check(result == KRB5_CC_FORMAT);
  if (result != 0) {
    Check(memcmp(&creds, &untouched, sizeof creds) == 0);
    if (convertible) {
      // Only a principal text the core library refuses can stop a convertible record.
      krb5_principal probe = nullptr;
      krb5_error_code client_result = krb5_parse_name(context, v5.client, &probe);
      if (probe != nullptr) krb5_free_principal(context, probe);
      probe = nullptr;
      krb5_error_code server_result = krb5_parse_name(context, v5.server, &probe);
      if (probe != nullptr) krb5_free_principal(context, probe);
      Check(result == (client_result != 0 ? client_result : server_result) && result != 0);
    }
    return;
  }
  krb5_principal want = nullptr;
  Check(krb5_parse_name(context, v5.client, &want) == 0);
  Check(krb5_principal_compare(context, creds.client, want));
  krb5_free_principal(context, want);
  Check(krb5_parse_name(context, v5.server, &want) == 0);
  Check(krb5_principal_compare(context, creds.server, want));
  krb5_free_principal(context, want);
  Check(creds.session.keytype == static_cast<krb5_enctype>(v5.keyblock.type));
  Check(SameBytes(v5.keyblock, creds.session.keyvalue) && CopiedFrom(creds.session.keyvalue, v5.keyblock.data));
  Check(creds.times.authtime == Unsigned(v5.authtime) && creds.times.starttime == Unsigned(v5.starttime) &&
        creds.times.endtime == Unsigned(v5.endtime) && creds.times.renew_till == Unsigned(v5.renew_till));
  Check(SameBytes(v5.ticket, creds.ticket) && CopiedFrom(creds.ticket, v5.ticket.data));
  Check(SameBytes(v5.second_ticket, creds.second_ticket) && CopiedFrom(creds.second_ticket, v5.second_ticket.data));
  Check(creds.flags == ExpectedCoreFlags(v5.ticket_flags));
  CheckFromService(creds.addresses, addresses);
  CheckFromService(creds.authdata, authdata);
  krb5_free_cred_contents(context, &creds);
}

// The context of the whole run, made on the first input (the corpus replay calls only the entry point below).
void MakeContext() {
  // A configuration of this run alone, so the host's own cannot change how names parse.
  char path[64];
  snprintf(path, sizeof path, "/tmp/vaultlink-convert-fuzz-%d.conf", static_cast<int>(getpid()));
  FILE *file = fopen(path, "w");
  if (file == nullptr) abort();
  fputs("[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n", file);
  fclose(file);
  setenv("KRB5_CONFIG", path, 1);
  if (krb5_init_context(&context) != 0) abort();
  unlink(path);  // Read once, by the context made above.
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (context == nullptr) MakeContext();
  // A copy of exactly the input's size, so a read past any block's end meets the sanitizer's guard.
  std::vector<uint8_t> copy(data, data + size);
  Reader in(copy.data(), copy.size());
  if ((in.Byte() & 1) == 0) {
    CoreRoundTrip(in);
  } else {
    ServiceToCore(in);
  }
  return 0;
}
