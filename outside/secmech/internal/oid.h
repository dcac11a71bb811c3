// The object identifiers this library knows, and the helpers for comparing OIDs and building OID sets.
#ifndef OUTSIDE_SECMECH_INTERNAL_OID_H_
#define OUTSIDE_SECMECH_INTERNAL_OID_H_

#include <string.h>

#include "contracts/secmech.h"

namespace secmech {

// The library's own descriptors.  Name types handed out by gss_display_name point at these; callers never
// release them (gss_release_oid accepts them and only clears the caller's pointer).
extern gss_OID_desc kNtUserName;
extern gss_OID_desc kNtMachineUidName;
extern gss_OID_desc kNtStringUidName;
extern gss_OID_desc kNtHostbasedService;
extern gss_OID_desc kNtHostbasedServiceX;
extern gss_OID_desc kNtAnonymous;
extern gss_OID_desc kNtExportName;
extern gss_OID_desc kNtKrb5PrincipalName;
extern gss_OID_desc kNtKrb5Principal;
extern gss_OID_desc kMechKrb5;
extern gss_OID_desc kMechKrb5Old;
extern gss_OID_desc kMechKrb5Wrong;

// OidEqual()
//
// True when both are null (the same address) or both carry the same octets; a descriptor with a length but
// no octets equals only itself.
inline bool OidEqual(const gss_OID_desc *first, const gss_OID_desc *second) {
  if (first == second) return true;
  if (first == nullptr || second == nullptr || first->length != second->length) return false;
  if (first->length == 0) return true;
  if (first->elements == nullptr || second->elements == nullptr) return false;
  return memcmp(first->elements, second->elements, first->length) == 0;
}

// IsKrb5Mechanism()
//
// True for the Kerberos V5 mechanism under any of its three identifiers.
bool IsKrb5Mechanism(const gss_OID_desc *oid);

// IsStaticOid()
//
// True when `oid` is one of the library's own descriptors above.
bool IsStaticOid(const gss_OID_desc *oid);

// NewOidSet()
//
// A new empty set, or null when memory runs out.  Released with FreeOidSet (gss_release_oid_set).
gss_OID_set NewOidSet();

// AddToOidSet()
//
// Appends a copy of `oid` (its own octets) to `set` unless an equal member is there already.  Returns false
// when memory runs out; the set is then unchanged.
bool AddToOidSet(gss_OID_set set, const gss_OID_desc *oid);

// FreeOidSet()
//
// Releases the set, its array and every member's octets; null does nothing.
void FreeOidSet(gss_OID_set set);

}  // namespace secmech

#endif  // OUTSIDE_SECMECH_INTERNAL_OID_H_
