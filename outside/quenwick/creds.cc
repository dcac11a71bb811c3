// Credential records and data items: matching, deep copies and release.
#include <string.h>

#include "outside/quenwick/internal/context.h"
#include "runtime/memory.h"

namespace quenwick {
namespace {

krb5_error_code CopyData(const krb5_data &from, krb5_data *to) {
  to->length = 0;
  to->data = nullptr;
  if (from.length == 0 || from.data == nullptr) return 0;
  to->data = rt_malloc(from.length);
  if (to->data == nullptr) return KRB5_ENOMEM;
  memcpy(to->data, from.data, from.length);
  to->length = from.length;
  return 0;
}

void FreeData(krb5_data *data) {
  rt_free(data->data);
  data->data = nullptr;
  data->length = 0;
}

// Both list kinds have one 32-bit type and then the data item; the copy reaches the item through this offset.
static_assert(offsetof(krb5_authdata_element, ad_data) == offsetof(krb5_address, address));

void FreeAuthdata(krb5_authdata *list) {
  for (uint32_t i = 0; list->val != nullptr && i < list->len; ++i) FreeData(&list->val[i].ad_data);
  rt_free(list->val);
  list->val = nullptr;
  list->len = 0;
}

void FreeAddresses(krb5_addresses *list) {
  for (uint32_t i = 0; list->val != nullptr && i < list->len; ++i) FreeData(&list->val[i].address);
  rt_free(list->val);
  list->val = nullptr;
  list->len = 0;
}

krb5_error_code CopyAuthdata(const krb5_authdata &from, krb5_authdata *to) {
  to->len = 0;
  to->val = nullptr;
  if (from.len == 0 || from.val == nullptr) return 0;
  to->val = static_cast<krb5_authdata_element *>(rt_calloc(from.len, sizeof(krb5_authdata_element)));
  if (to->val == nullptr) return KRB5_ENOMEM;
  to->len = from.len;
  for (uint32_t i = 0; i < from.len; ++i) {
    to->val[i].ad_type = from.val[i].ad_type;
    if (CopyData(from.val[i].ad_data, &to->val[i].ad_data) != 0) return KRB5_ENOMEM;
  }
  return 0;
}

krb5_error_code CopyAddresses(const krb5_addresses &from, krb5_addresses *to) {
  to->len = 0;
  to->val = nullptr;
  if (from.len == 0 || from.val == nullptr) return 0;
  to->val = static_cast<krb5_address *>(rt_calloc(from.len, sizeof(krb5_address)));
  if (to->val == nullptr) return KRB5_ENOMEM;
  to->len = from.len;
  for (uint32_t i = 0; i < from.len; ++i) {
    to->val[i].addr_type = from.val[i].addr_type;
    if (CopyData(from.val[i].address, &to->val[i].address) != 0) return KRB5_ENOMEM;
  }
  return 0;
}

}  // namespace
}  // namespace quenwick

extern "C" {

// krb5_compare_creds()
//
// Non-zero when `creds` matches the template: the template's server must equal the credential's (a template
// without a server matches any), and so must its client when it has one.  The match flags widen nothing in
// this library; every value behaves like 0.
krb5_boolean krb5_compare_creds(krb5_context context, krb5_flags, const krb5_creds *mcreds,
                                const krb5_creds *creds) noexcept {
  if (mcreds == nullptr || creds == nullptr) return 0;
  if (mcreds->server != nullptr && !krb5_principal_compare(context, mcreds->server, creds->server)) return 0;
  if (mcreds->client != nullptr && !krb5_principal_compare(context, mcreds->client, creds->client)) return 0;
  return 1;
}

// krb5_copy_creds_contents()
//
// Fills `copy` with a deep copy of `source` that owns every member, released with krb5_free_cred_contents.
// 22 for a null argument; 12 when memory runs out, with `copy` left empty.
krb5_error_code krb5_copy_creds_contents(krb5_context context, const krb5_creds *source,
                                         krb5_creds *copy) noexcept {
  using namespace quenwick;
  if (source == nullptr || copy == nullptr) return KRB5_EINVAL;
  krb5_creds out;
  memset(&out, 0, sizeof out);
  out.session.keytype = source->session.keytype;
  out.times = source->times;
  out.flags = source->flags;
  krb5_error_code rc = 0;
  if (source->client != nullptr) rc = krb5_copy_principal(context, source->client, &out.client);
  if (rc == 0 && source->server != nullptr) rc = krb5_copy_principal(context, source->server, &out.server);
  if (rc == 0) rc = CopyData(source->session.keyvalue, &out.session.keyvalue);
  if (rc == 0) rc = CopyData(source->ticket, &out.ticket);
  if (rc == 0) rc = CopyData(source->second_ticket, &out.second_ticket);
  if (rc == 0) rc = CopyAuthdata(source->authdata, &out.authdata);
  if (rc == 0) rc = CopyAddresses(source->addresses, &out.addresses);
  if (rc != 0) {
    krb5_free_cred_contents(context, &out);
    return rc;
  }
  *copy = out;
  return 0;
}

// krb5_free_cred_contents()
//
// Releases every member of the record and clears it; the record itself stays the caller's.  Null does
// nothing.
void krb5_free_cred_contents(krb5_context context, krb5_creds *creds) noexcept {
  using namespace quenwick;
  if (creds == nullptr) return;
  krb5_free_principal(context, creds->client);
  krb5_free_principal(context, creds->server);
  if (creds->session.keyvalue.data != nullptr)
    memset(creds->session.keyvalue.data, 0, creds->session.keyvalue.length);
  FreeData(&creds->session.keyvalue);
  FreeData(&creds->ticket);
  FreeData(&creds->second_ticket);
  FreeAuthdata(&creds->authdata);
  FreeAddresses(&creds->addresses);
  memset(creds, 0, sizeof *creds);
}

// krb5_cc_clear_mcred()
//
// Clears every field of a match record (nothing is released).
void krb5_cc_clear_mcred(krb5_creds *mcred) noexcept {
  if (mcred != nullptr) memset(mcred, 0, sizeof *mcred);
}

// krb5_data_alloc(), krb5_data_free()
//
// A zero-filled block of `size` bytes in the data item (size 0 gives no block), released with krb5_data_free,
// which also clears the item.  22 for a null item, 12 without memory (the item is then empty).
krb5_error_code krb5_data_alloc(krb5_data *data, size_t size) noexcept {
  if (data == nullptr) return KRB5_EINVAL;
  data->length = 0;
  data->data = nullptr;
  if (size == 0) return 0;
  data->data = rt_calloc(1, size);
  if (data->data == nullptr) return KRB5_ENOMEM;
  data->length = size;
  return 0;
}

void krb5_data_free(krb5_data *data) noexcept {
  if (data != nullptr) quenwick::FreeData(data);
}

void krb5_xfree(void *block) noexcept { rt_free(block); }

}  // extern "C"
