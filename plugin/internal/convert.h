// Conversion of one Kerberos 5 credential between the core library's record and the service's record.  Byte
// blocks (keys, tickets, addresses, authorization data) are never copied here: the service form borrows them
// from the core record, and the only copy is the core library's deep copy at the end of cc_to_creds.
#ifndef PLUGIN_INTERNAL_CONVERT_H_
#define PLUGIN_INTERNAL_CONVERT_H_

#include <stdint.h>

#include "contracts/krbcc64.h"
#include "contracts/quenwick.h"

namespace vaultlink {

// The standard error number for running out of memory, which every conversion gives when an allocation fails.
inline constexpr krb5_error_code kNoMemory = 12;

// One row of the ticket-flag translation, shared with the tests: the core bit value and the service bit value.
// Every bit outside the table is dropped in both directions.
struct FlagRow {
  uint32_t core;
  uint32_t service;
};
inline constexpr FlagRow kFlagTable[] = {
    {0x2, 0x40000000},   // forwardable
    {0x4, 0x20000000},   // forwarded
    {0x8, 0x10000000},   // proxiable
    {0x10, 0x8000000},   // proxy
    {0x20, 0x4000000},   // may-postdate
    {0x40, 0x2000000},   // postdated
    {0x80, 0x1000000},   // invalid
    {0x100, 0x800000},   // renewable
    {0x200, 0x400000},   // initial
    {0x400, 0x200000},   // pre-authent
    {0x800, 0x100000},   // hw-authent
    {0x1000, 0x80000},   // transited-policy-checked
    {0x2000, 0x40000},   // ok-as-delegate
    {0x10000, 0x20000},  // core bit 16 travels as service bit 17
};

// flags_to_cc(), flags_from_cc()
//
// The ticket-flags word translated through kFlagTable, from core to service and back.
uint32_t flags_to_cc(uint32_t word) noexcept;
uint32_t flags_from_cc(uint32_t word) noexcept;

// fits_cc_form()
//
// Whether every length and time of `creds` has its exact value in the service's 32-bit fields: byte blocks
// (key, tickets, each address and authorization element) below 4 GiB and times from 0 to 0xFFFFFFFF seconds
// (the service's unsigned counts, to the year 2106).  creds_to_cc refuses a credential that does not fit
// rather than cut its values.
bool fits_cc_form(const krb5_creds &creds) noexcept;

// The answer of creds_to_cc for a credential that does not fit the service's form (invalid argument).
inline constexpr krb5_error_code kDoesNotFit = 22;

// creds_to_cc()
//
// Fills `out` with the service form of `creds`: tag 2 and a new cc_v5_creds that owns its principal texts, its
// two pointer arrays and their items, and borrows every byte block from `creds`, which must stay unchanged
// until free_cc_creds.  Returns 0; 22 (kDoesNotFit) when a length or time does not fit the service's 32-bit
// fields; 12 when memory runs out; the core library's code when a principal cannot be turned into text.  On failure everything built is released and `out` is cleared (tag 0, no record).
krb5_error_code creds_to_cc(krb5_context context, cc_cred_union *out, const krb5_creds *creds) noexcept;

// free_cc_creds()
//
// Releases what creds_to_cc built and clears `cred` (tag 0, no record); the borrowed byte blocks stay with the
// core record.  A union whose tag is not 2 is left alone.
void free_cc_creds(krb5_context context, cc_cred_union *cred) noexcept;

// cc_to_creds()
//
// Fills `creds` with an independent deep copy (krb5_copy_creds_contents) of the service credential `cred`, its
// 32-bit times read as the unsigned counts they are (times from 2038 on keep their value), released by the caller with krb5_free_cred_contents.  Returns 0; 0x96C73AC7 when `cred` is not a Kerberos 5
// credential; 12 when memory runs out; the core library's code when a principal text cannot be parsed or the
// copy fails.  On failure `creds` is untouched.
krb5_error_code cc_to_creds(krb5_context context, krb5_creds *creds, const cc_cred_union *cred) noexcept;

// data_list_to_cc(), free_cc_data_list()
//
// The service form of a core address or authorization-data list: a null-terminated array of new cc_data_item
// records borrowing each element's bytes, released with free_cc_data_list (which leaves the bytes alone).  An
// empty list gives null; so does running out of memory for a non-empty list, with nothing left allocated.
cc_data_item **data_list_to_cc(const krb5_addresses &list) noexcept;
cc_data_item **data_list_to_cc(const krb5_authdata &list) noexcept;
void free_cc_data_list(cc_data_item **array) noexcept;

// data_list_from_cc()
//
// Fills `list` with a new element array (released with rt_free) whose elements borrow the bytes of the service
// items; a null array or one whose first entry is null gives count 0 and no array.  Returns 0, or 12 when
// memory runs out (then `list` is left empty).
krb5_error_code data_list_from_cc(cc_data_item *const *array, krb5_addresses *list) noexcept;
krb5_error_code data_list_from_cc(cc_data_item *const *array, krb5_authdata *list) noexcept;

}  // namespace vaultlink

#endif  // PLUGIN_INTERNAL_CONVERT_H_
