// Credential conversion between the core library's record and the service's Kerberos 5 record.
#include "plugin/internal/convert.h"

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "runtime/memory.h"

// The layouts both libraries rely on, on every 64-bit target.
static_assert(sizeof(cc_data_item) == 16 && offsetof(cc_data_item, data) == 8);
// The offsets fix the field widths too: authtime to renew_till spans 32 to 48, so the four times
// take 4 bytes each, and each embedded ticket item takes the 16 bytes asserted above.
static_assert(offsetof(cc_v5_creds, keyblock) == 16 && offsetof(cc_v5_creds, authtime) == 32 &&
              offsetof(cc_v5_creds, renew_till) == 44 && offsetof(cc_v5_creds, is_skey) == 48 &&
              offsetof(cc_v5_creds, ticket_flags) == 52 && offsetof(cc_v5_creds, addresses) == 56 &&
              offsetof(cc_v5_creds, ticket) == 64 && offsetof(cc_v5_creds, second_ticket) == 80 &&
              offsetof(cc_v5_creds, authdata) == 96 && sizeof(cc_v5_creds) == 104);
static_assert(sizeof(cc_cred_union) == 16 && offsetof(cc_cred_union, cred) == 8);
// Here times spans 40 to 72, which makes each time 8 bytes wide against 4 in the service record.
// That difference is why creds_to_cc needs a range check and cc_to_creds needs a widening rule.
static_assert(offsetof(krb5_creds, session) == 16 && offsetof(krb5_creds, times) == 40 &&
              offsetof(krb5_creds, ticket) == 72 && offsetof(krb5_creds, second_ticket) == 88 &&
              offsetof(krb5_creds, authdata) == 104 && offsetof(krb5_creds, addresses) == 120 &&
              offsetof(krb5_creds, flags) == 136 && sizeof(krb5_creds) == 144);
// Address and authorization-data elements share one form, so one routine converts both lists.
static_assert(sizeof(krb5_address) == sizeof(krb5_authdata_element) &&
              offsetof(krb5_address, address) == offsetof(krb5_authdata_element, ad_data));

namespace vaultlink {
namespace {

// These overloads hide the differing member names from the list templates. They return references,
// so the same accessor reads an element in ListToCc and writes one in ListFromCc.
int32_t &ElementType(krb5_address &element) { return element.addr_type; }
int32_t &ElementType(krb5_authdata_element &element) { return element.ad_type; }
krb5_data &ElementData(krb5_address &element) { return element.address; }
krb5_data &ElementData(krb5_authdata_element &element) { return element.ad_data; }

template <typename List>
cc_data_item **ListToCc(const List &list) {
  if (list.len == 0) return nullptr;  // No array at all, not an empty one.
  // The extra zeroed slot is the terminator: two elements get three slots. The length is widened
  // before the addition so that the largest 32-bit count cannot wrap to 0.
  auto **array =
      static_cast<cc_data_item **>(rt_calloc(static_cast<size_t>(list.len) + 1, sizeof(cc_data_item *)));
  if (array == nullptr) return nullptr;
  for (uint32_t i = 0; i < list.len; ++i) {
    auto *item = static_cast<cc_data_item *>(rt_calloc(1, sizeof(cc_data_item)));
    if (item == nullptr) {
      // Slots from i onward are still null, so the release stops after the i items already stored.
      free_cc_data_list(array);
      return nullptr;
    }
    auto &element = list.val[i];
    item->type = static_cast<cc_uint32>(ElementType(element));
    // The cast keeps only the low 32 bits, so the length must have passed fits_cc_form first, as
    // creds_to_cc ensures.
    item->length = static_cast<cc_uint32>(ElementData(element).length);
    item->data = ElementData(element).data;
    array[i] = item;
  }
  return array;
}

template <typename List>
krb5_error_code ListFromCc(cc_data_item *const *array, List *list) {
  // Clearing first means that every early return leaves an empty list, and cc_to_creds can hand
  // val to its clean-up whatever happened here.
  list->len = 0;
  list->val = nullptr;
  if (array == nullptr) return 0;
  uint32_t count = 0;
  while (array[count] != nullptr) ++count;
  if (count == 0) return 0;
  using Element = std::remove_pointer_t<decltype(list->val)>;
  auto *elements = static_cast<Element *>(rt_calloc(count, sizeof(Element)));
  if (elements == nullptr) return kNoMemory;
  for (uint32_t i = 0; i < count; ++i) {
    // The type only changes signedness: -1 travels as 0xFFFFFFFF and comes back as -1.
    ElementType(elements[i]) = static_cast<int32_t>(array[i]->type);
    ElementData(elements[i]).length = array[i]->length;
    ElementData(elements[i]).data = array[i]->data;
  }
  // The list is published only once its elements are filled, so count and array always agree.
  list->len = count;
  list->val = elements;
  return 0;
}

constexpr uint64_t kMaxServiceLength = 0xFFFFFFFFu;

bool FitsLength(const krb5_data &data) { return data.length <= kMaxServiceLength; }
// For example, 0 and 0xFFFFFFFF fit, while -1 and 0x100000000 do not.
bool FitsTime(krb5_timestamp time) { return time >= 0 && static_cast<uint64_t>(time) <= kMaxServiceLength; }

template <typename List>
bool ListFits(const List &list) {
  for (uint32_t i = 0; list.val != nullptr && i < list.len; ++i) {
    if (!FitsLength(ElementData(list.val[i]))) return false;
  }
  return true;
}

// The service's unsigned 32-bit count of seconds.
krb5_timestamp TimeFromCc(cc_time_t time) { return static_cast<krb5_timestamp>(static_cast<uint32_t>(time)); }

// Whether the core list needs an array but did not get one.
template <typename List>
bool ListFailed(const List &list, cc_data_item **array) {
  // ListToCc returns null both for an empty list and for a failed allocation; the element count
  // tells the two apart.
  return list.len != 0 && array == nullptr;
}

}  // namespace

// Element counts need no check, because the service form stores none and ends its arrays with a
// null entry.
bool fits_cc_form(const krb5_creds &creds) noexcept {
  return FitsLength(creds.session.keyvalue) && FitsLength(creds.ticket) && FitsLength(creds.second_ticket) &&
         ListFits(creds.addresses) && ListFits(creds.authdata) && FitsTime(creds.times.authtime) &&
         FitsTime(creds.times.starttime) && FitsTime(creds.times.endtime) && FitsTime(creds.times.renew_till);
}

// Each row is tested on its own, so bits combine freely: 0x102 gives 0x40000000 | 0x800000 =
// 0x40800000. A table is used because its last row does not follow the bit order of the others.
uint32_t flags_to_cc(uint32_t word) noexcept {
  uint32_t out = 0;
  for (const FlagRow &row : kFlagTable) {
    if ((word & row.core) != 0) out |= row.service;
  }
  return out;
}

uint32_t flags_from_cc(uint32_t word) noexcept {
  uint32_t out = 0;
  for (const FlagRow &row : kFlagTable) {
    if ((word & row.service) != 0) out |= row.core;
  }
  return out;
}

cc_data_item **data_list_to_cc(const krb5_addresses &list) noexcept { return ListToCc(list); }
cc_data_item **data_list_to_cc(const krb5_authdata &list) noexcept { return ListToCc(list); }

void free_cc_data_list(cc_data_item **array) noexcept {
  if (array == nullptr) return;
  // The walk depends on the null terminator, and the items must go before the array that holds
  // their addresses.
  for (size_t i = 0; array[i] != nullptr; ++i) {
    rt_free(array[i]);
    array[i] = nullptr;
  }
  rt_free(array);
}

krb5_error_code data_list_from_cc(cc_data_item *const *array, krb5_addresses *list) noexcept {
  return ListFromCc(array, list);
}
krb5_error_code data_list_from_cc(cc_data_item *const *array, krb5_authdata *list) noexcept {
  return ListFromCc(array, list);
}

// Whatever `out` held is overwritten without being read or released, so it may start
// uninitialised, but a credential already in it must be freed by the caller beforehand.
krb5_error_code creds_to_cc(krb5_context context, cc_cred_union *out, const krb5_creds *creds) noexcept {
  out->cred_type = CC_CRED_V5;
  out->cred.pV5Cred = nullptr;
  // The check comes before any allocation, so a refusal has only the tag to reset.
  if (!fits_cc_form(*creds)) {
    out->cred_type = 0;
    return kDoesNotFit;
  }
  // Zeroed memory matters: free_cc_creds tells by null pointers which parts of a half-built record
  // exist.
  auto *v5 = static_cast<cc_v5_creds *>(rt_calloc(1, sizeof(cc_v5_creds)));
  if (v5 == nullptr) {
    out->cred_type = 0;
    return kNoMemory;
  }
  // Attached before it is filled, so that the failure path below can release it through `out`.
  out->cred.pV5Cred = v5;

  krb5_error_code result = krb5_unparse_name(context, creds->client, &v5->client);
  if (result == 0) result = krb5_unparse_name(context, creds->server, &v5->server);
  if (result == 0) {
    v5->keyblock.type = static_cast<cc_uint32>(creds->session.keytype);
    v5->keyblock.length = static_cast<cc_uint32>(creds->session.keyvalue.length);
    v5->keyblock.data = creds->session.keyvalue.data;
    // Every value fits (checked above): the service keeps unsigned 32-bit counts in its signed fields.
    v5->authtime = static_cast<cc_time_t>(creds->times.authtime);
    v5->starttime = static_cast<cc_time_t>(creds->times.starttime);
    v5->endtime = static_cast<cc_time_t>(creds->times.endtime);
    v5->renew_till = static_cast<cc_time_t>(creds->times.renew_till);
    // The core record keeps a ticket as bare length and pointer, so the item's type is set to 0.
    v5->ticket = {0, static_cast<cc_uint32>(creds->ticket.length), creds->ticket.data};
    v5->second_ticket = {0, static_cast<cc_uint32>(creds->second_ticket.length), creds->second_ticket.data};
    v5->ticket_flags = flags_to_cc(creds->flags);
    // Derived from the presence of a second ticket; cc_to_creds does not read it back.
    v5->is_skey = creds->second_ticket.length != 0 ? 1 : 0;
    // Both lists are built before either is checked, which is fine because the release accepts a
    // null list.
    v5->addresses = data_list_to_cc(creds->addresses);
    v5->authdata = data_list_to_cc(creds->authdata);
    if (ListFailed(creds->addresses, v5->addresses) || ListFailed(creds->authdata, v5->authdata)) {
      result = kNoMemory;
    }
  }
  if (result != 0) free_cc_creds(context, out);
  return result;
}

// The tag decides whether there is anything to release. Since it is reset at the end, a second
// call on the same union does nothing.
void free_cc_creds(krb5_context context, cc_cred_union *cred) noexcept {
  if (cred->cred_type != CC_CRED_V5) return;
  cc_v5_creds *v5 = cred->cred.pV5Cred;
  if (v5 != nullptr) {
    free_cc_data_list(v5->addresses);
    free_cc_data_list(v5->authdata);
    // The names came from krb5_unparse_name, so they go back to the core library and not to
    // rt_free.
    if (v5->client != nullptr) krb5_free_unparsed_name(context, v5->client);
    if (v5->server != nullptr) krb5_free_unparsed_name(context, v5->server);
    memset(v5, 0, sizeof *v5);  // Its byte pointers belong to the core record; leave no copy of them behind.
    rt_free(v5);
  }
  cred->cred_type = 0;
  cred->cred.pV5Cred = nullptr;
}

krb5_error_code cc_to_creds(krb5_context context, krb5_creds *creds, const cc_cred_union *cred) noexcept {
  if (cred->cred_type != CC_CRED_V5 || cred->cred.pV5Cred == nullptr) return KRB5_CC_FORMAT;
  const cc_v5_creds &v5 = *cred->cred.pV5Cred;
  if (v5.client == nullptr || v5.server == nullptr) return KRB5_CC_FORMAT;

  // The temporary record owns its principals and element arrays and borrows every byte block of `cred`.
  krb5_creds temp;
  // The clean-up at the end runs on every path from here, so members not yet reached must be null.
  memset(&temp, 0, sizeof temp);
  krb5_error_code result = krb5_parse_name(context, v5.client, &temp.client);
  if (result == 0) result = krb5_parse_name(context, v5.server, &temp.server);
  if (result == 0) {
    temp.session.keytype = static_cast<krb5_enctype>(v5.keyblock.type);
    temp.session.keyvalue = {v5.keyblock.length, v5.keyblock.data};
    temp.times.authtime = TimeFromCc(v5.authtime);
    temp.times.starttime = TimeFromCc(v5.starttime);
    temp.times.endtime = TimeFromCc(v5.endtime);
    temp.times.renew_till = TimeFromCc(v5.renew_till);
    // The type of a ticket item is ignored, as the core record has no place for it.
    temp.ticket = {v5.ticket.length, v5.ticket.data};
    temp.second_ticket = {v5.second_ticket.length, v5.second_ticket.data};
    result = data_list_from_cc(v5.addresses, &temp.addresses);
    if (result == 0) result = data_list_from_cc(v5.authdata, &temp.authdata);
    temp.flags = flags_from_cc(v5.ticket_flags);
    // `creds` is first touched here, after every other step has succeeded. The deep copy is what
    // frees the result from the borrowed bytes.
    if (result == 0) result = krb5_copy_creds_contents(context, &temp, creds);
  }
  // Success passes through here as well. The record is taken apart by hand because
  // krb5_free_cred_contents would also release the byte blocks that belong to `cred`.
  if (temp.client != nullptr) krb5_free_principal(context, temp.client);
  if (temp.server != nullptr) krb5_free_principal(context, temp.server);
  rt_free(temp.addresses.val);
  rt_free(temp.authdata.val);
  return result;
}

}  // namespace vaultlink
