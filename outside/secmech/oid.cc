// Object identifiers and OID sets: comparison by value, sets with copied members, the dotted text form, and
// the mechanism and name-type lists of the one mechanism this library carries.
#include "outside/secmech/internal/oid.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "outside/secmech/internal/buffer.h"
#include "outside/secmech/internal/status.h"
#include "runtime/memory.h"

namespace secmech {

#define SECMECH_DEFINE_OID(name, octets)   \
  constinit char name##Octets[] = octets; \
  constinit gss_OID_desc name = {sizeof(name##Octets) - 1, name##Octets}

SECMECH_DEFINE_OID(kNtUserName, SECMECH_OID_NT_USER_NAME);
SECMECH_DEFINE_OID(kNtMachineUidName, SECMECH_OID_NT_MACHINE_UID_NAME);
SECMECH_DEFINE_OID(kNtStringUidName, SECMECH_OID_NT_STRING_UID_NAME);
SECMECH_DEFINE_OID(kNtHostbasedService, SECMECH_OID_NT_HOSTBASED_SERVICE);
SECMECH_DEFINE_OID(kNtHostbasedServiceX, SECMECH_OID_NT_HOSTBASED_SERVICE_X);
SECMECH_DEFINE_OID(kNtAnonymous, SECMECH_OID_NT_ANONYMOUS);
SECMECH_DEFINE_OID(kNtExportName, SECMECH_OID_NT_EXPORT_NAME);
SECMECH_DEFINE_OID(kNtKrb5PrincipalName, SECMECH_OID_KRB5_NT_PRINCIPAL_NAME);
SECMECH_DEFINE_OID(kNtKrb5Principal, SECMECH_OID_KRB5_NT_PRINCIPAL);
SECMECH_DEFINE_OID(kMechKrb5, SECMECH_OID_KRB5_MECHANISM);
SECMECH_DEFINE_OID(kMechKrb5Old, SECMECH_OID_KRB5_MECHANISM_OLD);
SECMECH_DEFINE_OID(kMechKrb5Wrong, SECMECH_OID_KRB5_MECHANISM_WRONG);

#undef SECMECH_DEFINE_OID

static_assert(sizeof(gss_OID_desc) == 16 && offsetof(gss_OID_desc, elements) == 8);
static_assert(sizeof(gss_OID_set_desc) == 16 && offsetof(gss_OID_set_desc, elements) == 8);
static_assert(sizeof(gss_buffer_desc) == 16 && offsetof(gss_buffer_desc, value) == 8);

namespace {

const gss_OID_desc *const kStaticOids[] = {
    &kNtUserName,          &kNtMachineUidName, &kNtStringUidName, &kNtHostbasedService,
    &kNtHostbasedServiceX, &kNtAnonymous,      &kNtExportName,    &kNtKrb5PrincipalName,
    &kNtKrb5Principal,     &kMechKrb5,         &kMechKrb5Old,     &kMechKrb5Wrong,
};

// The name types gss_import_name accepts, in the order gss_inquire_names_for_mech lists them.
const gss_OID_desc *const kImportableNameTypes[] = {
    &kNtUserName,   &kNtHostbasedService, &kNtHostbasedServiceX,
    &kNtExportName, &kNtKrb5PrincipalName, &kNtKrb5Principal,
};

// The set from a list of descriptors, or null when memory runs out.
gss_OID_set SetOf(const gss_OID_desc *const *oids, size_t count) {
  gss_OID_set set = NewOidSet();
  if (set == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (!AddToOidSet(set, oids[i])) {
      FreeOidSet(set);
      return nullptr;
    }
  }
  return set;
}

// One arc of a DER object identifier from octets[*at...]: base-128 digits, high bit set on all but the last.
// False when the octets end inside the arc or the arc needs more than 64 bits.
bool ReadArc(const unsigned char *octets, size_t length, size_t *at, uint64_t *arc) {
  uint64_t value = 0;
  while (*at < length) {
    unsigned char octet = octets[(*at)++];
    if (value > (UINT64_MAX >> 7)) return false;
    value = (value << 7) | (octet & 0x7F);
    if ((octet & 0x80) == 0) {
      *arc = value;
      return true;
    }
  }
  return false;
}

// Writes a space and the decimal digits of `arc` at text[used...]; returns the new length.
size_t AppendArc(char *text, size_t used, uint64_t arc) {
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + arc % 10);
    arc /= 10;
  } while (arc != 0);
  text[used++] = ' ';
  while (count != 0) text[used++] = digits[--count];
  return used;
}

}  // namespace

bool IsKrb5Mechanism(const gss_OID_desc *oid) {
  return OidEqual(oid, &kMechKrb5) || OidEqual(oid, &kMechKrb5Old) || OidEqual(oid, &kMechKrb5Wrong);
}

bool IsStaticOid(const gss_OID_desc *oid) {
  for (const gss_OID_desc *known : kStaticOids) {
    if (oid == known) return true;
  }
  return false;
}

gss_OID_set NewOidSet() {
  gss_OID_set set = static_cast<gss_OID_set>(rt_malloc(sizeof(gss_OID_set_desc)));
  if (set == nullptr) return nullptr;
  set->count = 0;
  set->elements = nullptr;
  return set;
}

bool AddToOidSet(gss_OID_set set, const gss_OID_desc *oid) {
  for (size_t i = 0; i < set->count; ++i) {
    if (OidEqual(&set->elements[i], oid)) return true;
  }
  void *octets = nullptr;
  if (oid->length != 0) {
    octets = rt_malloc(oid->length);
    if (octets == nullptr) return false;
    memcpy(octets, oid->elements, oid->length);
  }
  gss_OID grown = static_cast<gss_OID>(rt_realloc(set->elements, (set->count + 1) * sizeof(gss_OID_desc)));
  if (grown == nullptr) {
    rt_free(octets);
    return false;
  }
  grown[set->count].length = oid->length;
  grown[set->count].elements = octets;
  set->elements = grown;
  ++set->count;
  return true;
}

void FreeOidSet(gss_OID_set set) {
  if (set == nullptr) return;
  for (size_t i = 0; i < set->count; ++i) rt_free(set->elements[i].elements);
  rt_free(set->elements);
  rt_free(set);
}

}  // namespace secmech

using secmech::Fail;
using secmech::Succeed;

extern "C" {

// gss_oid_equal()
//
// Nonzero when the two identifiers are the same address or carry the same octets.
int gss_oid_equal(gss_const_OID first, gss_const_OID second) noexcept {
  return secmech::OidEqual(first, second) ? 1 : 0;
}

// gss_create_empty_oid_set()
//
// Stores a new empty set in *oid_set, released with gss_release_oid_set.  GSS_S_FAILURE when memory runs
// out, with *oid_set set to GSS_C_NO_OID_SET.
OM_uint32 gss_create_empty_oid_set(OM_uint32 *minor_status, gss_OID_set *oid_set) noexcept {
  if (minor_status == nullptr || oid_set == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *oid_set = secmech::NewOidSet();
  if (*oid_set == GSS_C_NO_OID_SET) return Fail(minor_status, GSS_S_FAILURE, secmech::kNoMemory);
  return Succeed(minor_status);
}

// gss_add_oid_set_member()
//
// Adds a copy of `member_oid` to the set *oid_set; a member that is there already leaves the set as it was.
// GSS_S_FAILURE when memory runs out (the set is unchanged).
OM_uint32 gss_add_oid_set_member(OM_uint32 *minor_status, gss_OID member_oid, gss_OID_set *oid_set) noexcept {
  if (minor_status == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  if (member_oid == GSS_C_NO_OID || (member_oid->length != 0 && member_oid->elements == nullptr)) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kMalformedOid);
  }
  if (oid_set == nullptr || *oid_set == GSS_C_NO_OID_SET) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, secmech::kMalformedOid);
  }
  if (!secmech::AddToOidSet(*oid_set, member_oid)) return Fail(minor_status, GSS_S_FAILURE, secmech::kNoMemory);
  return Succeed(minor_status);
}

// gss_test_oid_set_member()
//
// Sets *present to 1 when `set` holds an identifier equal to `member`, to 0 otherwise.
OM_uint32 gss_test_oid_set_member(OM_uint32 *minor_status, gss_OID member, gss_OID_set set,
                                  int *present) noexcept {
  if (minor_status == nullptr || present == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *present = 0;
  if (member == GSS_C_NO_OID || set == GSS_C_NO_OID_SET || (set->count != 0 && set->elements == nullptr)) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kMalformedOid);
  }
  for (size_t i = 0; i < set->count; ++i) {
    if (secmech::OidEqual(&set->elements[i], member)) {
      *present = 1;
      break;
    }
  }
  return Succeed(minor_status);
}

// gss_release_oid_set()
//
// Releases a set this library handed out, with its members, and sets *set to GSS_C_NO_OID_SET.  An absent
// set is accepted.
OM_uint32 gss_release_oid_set(OM_uint32 *minor_status, gss_OID_set *set) noexcept {
  if (minor_status == nullptr || set == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  secmech::FreeOidSet(*set);
  *set = GSS_C_NO_OID_SET;
  return Succeed(minor_status);
}

// gss_release_oid()
//
// The library never hands out an identifier of its own allocation: the ones it hands out are its static
// descriptors, for which this only clears *oid.  Any other descriptor belongs to the caller and is left
// alone with GSS_S_FAILURE.
OM_uint32 gss_release_oid(OM_uint32 *minor_status, gss_OID *oid) noexcept {
  if (minor_status == nullptr || oid == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  if (*oid != GSS_C_NO_OID && !secmech::IsStaticOid(*oid)) {
    return Fail(minor_status, GSS_S_FAILURE, secmech::kForeignOid);
  }
  *oid = GSS_C_NO_OID;
  return Succeed(minor_status);
}

// gss_oid_to_str()
//
// Writes the arcs of `oid` as "{ 1 2 840 113554 1 2 2 }" into a new buffer, released with
// gss_release_buffer; its length excludes the terminator.  An encoding that is empty or ends inside an arc
// gives GSS_S_CALL_BAD_STRUCTURE.
OM_uint32 gss_oid_to_str(OM_uint32 *minor_status, gss_OID oid, gss_buffer_t oid_str) noexcept {
  if (minor_status == nullptr || oid_str == GSS_C_NO_BUFFER) return GSS_S_CALL_INACCESSIBLE_WRITE;
  secmech::ClearBuffer(oid_str);
  if (oid == GSS_C_NO_OID || (oid->length != 0 && oid->elements == nullptr)) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kMalformedOid);
  }
  const unsigned char *octets = static_cast<const unsigned char *>(oid->elements);
  // An arc of n octets has at most 3n decimal digits; each arc adds a space, and the first octet's arc
  // splits into two numbers.
  size_t capacity = static_cast<size_t>(oid->length) * 4 + 8;
  char *text = static_cast<char *>(rt_malloc(capacity));
  if (text == nullptr) return Fail(minor_status, GSS_S_FAILURE, secmech::kNoMemory);
  size_t used = 0;
  text[used++] = '{';
  size_t at = 0;
  bool first = true;
  bool well_formed = oid->length != 0;
  while (well_formed && at < oid->length) {
    uint64_t arc = 0;
    if (!secmech::ReadArc(octets, oid->length, &at, &arc)) {
      well_formed = false;
      break;
    }
    if (first) {
      // The first encoded arc carries two: 40 * x + y, with x at most 2.
      uint64_t top = arc < 80 ? arc / 40 : 2;
      used = secmech::AppendArc(text, used, top);
      arc -= top * 40;
      first = false;
    }
    used = secmech::AppendArc(text, used, arc);
  }
  if (!well_formed) {
    rt_free(text);
    return Fail(minor_status, GSS_S_CALL_BAD_STRUCTURE, secmech::kMalformedOid);
  }
  text[used++] = ' ';
  text[used++] = '}';
  text[used] = '\0';
  oid_str->length = used;
  oid_str->value = text;
  return Succeed(minor_status);
}

// gss_indicate_mechs()
//
// Stores in *mech_set a new set holding the Kerberos V5 mechanism, released with gss_release_oid_set.
OM_uint32 gss_indicate_mechs(OM_uint32 *minor_status, gss_OID_set *mech_set) noexcept {
  if (minor_status == nullptr || mech_set == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  const gss_OID_desc *const mechanisms[] = {&secmech::kMechKrb5};
  *mech_set = secmech::SetOf(mechanisms, 1);
  if (*mech_set == GSS_C_NO_OID_SET) return Fail(minor_status, GSS_S_FAILURE, secmech::kNoMemory);
  return Succeed(minor_status);
}

// gss_inquire_names_for_mech()
//
// Stores in *name_types a new set of the name types gss_import_name accepts for the Kerberos V5 mechanism
// (any of its identifiers), released with gss_release_oid_set.  Another mechanism gives GSS_S_BAD_MECH.
OM_uint32 gss_inquire_names_for_mech(OM_uint32 *minor_status, gss_OID mechanism,
                                     gss_OID_set *name_types) noexcept {
  if (minor_status == nullptr || name_types == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *name_types = GSS_C_NO_OID_SET;
  if (!secmech::IsKrb5Mechanism(mechanism)) {
    return Fail(minor_status, GSS_S_BAD_MECH, secmech::kUnsupportedMechanism);
  }
  *name_types = secmech::SetOf(secmech::kImportableNameTypes,
                               sizeof(secmech::kImportableNameTypes) / sizeof(secmech::kImportableNameTypes[0]));
  if (*name_types == GSS_C_NO_OID_SET) return Fail(minor_status, GSS_S_FAILURE, secmech::kNoMemory);
  return Succeed(minor_status);
}

}  // extern "C"
