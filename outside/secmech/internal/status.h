// The library's minor status codes and the helpers every entry point uses to report a result.
#ifndef OUTSIDE_SECMECH_INTERNAL_STATUS_H_
#define OUTSIDE_SECMECH_INTERNAL_STATUS_H_

#include <stdint.h>

#include "contracts/secmech.h"

namespace secmech {

// TableBase()
//
// The first code of a message table named by up to four characters of the table-name alphabet: each
// character is a 6-bit group (its position in the alphabet plus one), packed above the low 8 bits.
constexpr int32_t TableBase(const char (&name)[5]) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
  uint32_t groups = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t group = 0;
    for (uint32_t j = 0; kAlphabet[j] != '\0'; ++j) {
      if (kAlphabet[j] == name[i]) group = j + 1;
    }
    groups = (groups << 6) | group;
  }
  return static_cast<int32_t>(groups << 8);
}

// The minor status table "sctx".  Codes are the table base plus the entry's position; the texts are in
// status.cc, in this order.
inline constexpr int32_t kTableBase = TableBase("sctx");

enum MinorEntry : uint32_t {
  kNoMemory,
  kEmptyName,
  kNameHasZeroByte,
  kMalformedName,
  kUnsupportedNameType,
  kShortPrincipalBuffer,
  kNullPrincipal,
  kMalformedExportToken,
  kForeignExportToken,
  kUnsupportedMechanism,
  kMalformedOid,
  kForeignOid,
  kNoContexts,
  kNoCredentials,
  kNoProtection,
  kNotMechanismName,
  kUnknownStatus,
  kNameTooLong,
  kAbsentArgument,
  kAbsentName,
  kMinorEntryCount
};

// Minor()
//
// The minor status code of a table entry.
constexpr OM_uint32 Minor(MinorEntry entry) { return static_cast<OM_uint32>(kTableBase) + entry; }

// Fail()
//
// Stores the minor status (when there is a variable for it) and returns `major`, so an error path reads
// `return Fail(minor_status, GSS_S_BAD_NAME, kEmptyName);`.
inline OM_uint32 Fail(OM_uint32 *minor_status, OM_uint32 major, MinorEntry entry) {
  if (minor_status != nullptr) *minor_status = Minor(entry);
  return major;
}

// Succeed()
//
// Clears the minor status and returns GSS_S_COMPLETE.
inline OM_uint32 Succeed(OM_uint32 *minor_status) {
  if (minor_status != nullptr) *minor_status = 0;
  return GSS_S_COMPLETE;
}

}  // namespace secmech

#endif  // OUTSIDE_SECMECH_INTERNAL_STATUS_H_
