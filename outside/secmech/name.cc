// Names: import from the text types, the exported-name token and a core-library principal; display, compare,
// duplicate, canonicalize, export and release.
#include "outside/secmech/internal/name.h"

#include <stdint.h>
#include <string.h>

#include "outside/secmech/internal/buffer.h"
#include "outside/secmech/internal/core.h"
#include "outside/secmech/internal/oid.h"
#include "outside/secmech/internal/status.h"
#include "runtime/memory.h"

namespace secmech {
namespace {

// The exported-name token: 04 01, the mechanism's DER OID with tag and length behind a 2-byte big-endian
// length, then the principal text behind a 4-byte big-endian length.
constexpr unsigned char kExportTokenId[] = {0x04, 0x01};
constexpr size_t kKrb5MechDerLength = 2 + sizeof(SECMECH_OID_KRB5_MECHANISM) - 1;

void FreeName(gss_name_t name) {
  if (name == GSS_C_NO_NAME) return;
  rt_free(name->display);
  rt_free(name->principal);
  rt_free(name);
}

// A new name record owning copies of both texts, or null when memory runs out.
gss_name_t NewName(const gss_OID_desc *type, const char *display, size_t display_length, const char *principal,
                   size_t principal_length, bool mechanism_name) {
  gss_name_t name = static_cast<gss_name_t>(rt_calloc(1, sizeof(gss_name_struct)));
  if (name == nullptr) return nullptr;
  name->type = type;
  name->mechanism_name = mechanism_name;
  name->display = CopyText(display, display_length);
  name->principal = CopyText(principal, principal_length);
  if (name->display == nullptr || name->principal == nullptr) {
    FreeName(name);
    return nullptr;
  }
  return name;
}

// True when text[0, length) is a principal name: components separated by '/', none empty, then optionally
// '@' and a non-empty realm; a backslash quotes the character after it.
bool IsPrincipalText(const char *text, size_t length) {
  bool in_realm = false;
  size_t part_length = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\\') {
      if (++i == length) return false;
      ++part_length;
    } else if (c == '/' && !in_realm) {
      if (part_length == 0) return false;
      part_length = 0;
    } else if (c == '@') {
      if (in_realm || part_length == 0) return false;
      in_realm = true;
      part_length = 0;
    } else {
      ++part_length;
    }
  }
  return part_length != 0;
}

// Checks that the caller's text is usable at all: not empty, no zero byte.
OM_uint32 CheckText(OM_uint32 *minor_status, const char *text, size_t length) {
  if (length == 0) return Fail(minor_status, GSS_S_BAD_NAME, kEmptyName);
  if (memchr(text, '\0', length) != nullptr) return Fail(minor_status, GSS_S_BAD_NAME, kNameHasZeroByte);
  return GSS_S_COMPLETE;
}

OM_uint32 Finish(OM_uint32 *minor_status, gss_name_t name, gss_name_t *output_name) {
  if (name == GSS_C_NO_NAME) return Fail(minor_status, GSS_S_FAILURE, kNoMemory);
  *output_name = name;
  return Succeed(minor_status);
}

// A principal-name text (the user-name and Kerberos principal-name types, and the default syntax).
OM_uint32 ImportPrincipalText(OM_uint32 *minor_status, const char *text, size_t length,
                              const gss_OID_desc *type, bool mechanism_name, gss_name_t *output_name) {
  OM_uint32 major = CheckText(minor_status, text, length);
  if (major != GSS_S_COMPLETE) return major;
  if (!IsPrincipalText(text, length)) return Fail(minor_status, GSS_S_BAD_NAME, kMalformedName);
  return Finish(minor_status, NewName(type, text, length, text, length, mechanism_name), output_name);
}

// "service@host" becomes the principal "service/host" with the host in lower case; without "@host" the
// service is on the local host, named "localhost".
OM_uint32 ImportHostbased(OM_uint32 *minor_status, const char *text, size_t length, const gss_OID_desc *type,
                          gss_name_t *output_name) {
  OM_uint32 major = CheckText(minor_status, text, length);
  if (major != GSS_S_COMPLETE) return major;
  const char *at = static_cast<const char *>(memchr(text, '@', length));
  size_t service_length = at != nullptr ? static_cast<size_t>(at - text) : length;
  const char *host = at != nullptr ? at + 1 : "localhost";
  size_t host_length = at != nullptr ? length - service_length - 1 : strlen("localhost");
  if (service_length == 0 || host_length == 0 || memchr(host, '@', host_length) != nullptr) {
    return Fail(minor_status, GSS_S_BAD_NAME, kMalformedName);
  }
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '/' || text[i] == '\\') return Fail(minor_status, GSS_S_BAD_NAME, kMalformedName);
  }
  size_t principal_length = service_length + 1 + host_length;
  char *principal = static_cast<char *>(rt_malloc(principal_length + 1));
  if (principal == nullptr) return Fail(minor_status, GSS_S_FAILURE, kNoMemory);
  memcpy(principal, text, service_length);
  principal[service_length] = '/';
  for (size_t i = 0; i < host_length; ++i) {
    char c = host[i];
    principal[service_length + 1 + i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  principal[principal_length] = '\0';
  gss_name_t name = NewName(type, text, length, principal, principal_length, false);
  rt_free(principal);
  return Finish(minor_status, name, output_name);
}

uint32_t ReadBigEndian(const unsigned char *octets, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | octets[i];
  return value;
}

OM_uint32 ImportExportToken(OM_uint32 *minor_status, const unsigned char *token, size_t length,
                            gss_name_t *output_name) {
  if (length < 4 || memcmp(token, kExportTokenId, sizeof(kExportTokenId)) != 0) {
    return Fail(minor_status, GSS_S_BAD_NAME, kMalformedExportToken);
  }
  size_t mech_length = ReadBigEndian(token + 2, 2);
  if (length - 4 < mech_length || length - 4 - mech_length < 4 || mech_length < 2 || token[4] != 0x06 ||
      token[5] != mech_length - 2) {
    return Fail(minor_status, GSS_S_BAD_NAME, kMalformedExportToken);
  }
  gss_OID_desc mechanism = {static_cast<OM_uint32>(mech_length - 2), const_cast<unsigned char *>(token + 6)};
  if (!OidEqual(&mechanism, &kMechKrb5)) return Fail(minor_status, GSS_S_BAD_MECH, kForeignExportToken);
  const unsigned char *rest = token + 4 + mech_length;
  size_t text_length = ReadBigEndian(rest, 4);
  if (text_length != length - 4 - mech_length - 4) {
    return Fail(minor_status, GSS_S_BAD_NAME, kMalformedExportToken);
  }
  return ImportPrincipalText(minor_status, reinterpret_cast<const char *>(rest + 4), text_length,
                             &kNtKrb5PrincipalName, true, output_name);
}

// The buffer carries the address of a core-library principal handle; at least one address long.
OM_uint32 ImportPrincipalObject(OM_uint32 *minor_status, const gss_buffer_desc *buffer,
                                gss_name_t *output_name) {
  if (buffer->length < sizeof(void *)) return Fail(minor_status, GSS_S_BAD_NAME, kShortPrincipalBuffer);
  krb5_principal principal = nullptr;
  memcpy(&principal, buffer->value, sizeof(principal));
  if (principal == nullptr) return Fail(minor_status, GSS_S_BAD_NAME, kNullPrincipal);
  char *text = nullptr;
  OM_uint32 major = PrincipalText(minor_status, principal, &text);
  if (major != GSS_S_COMPLETE) return major;
  size_t length = strlen(text);
  gss_name_t name = NewName(&kNtKrb5PrincipalName, text, length, text, length, true);
  rt_free(text);
  return Finish(minor_status, name, output_name);
}

// A name's principal as an independent copy of the record.
OM_uint32 CopyName(OM_uint32 *minor_status, gss_name_t source, const gss_OID_desc *type, const char *display,
                   bool mechanism_name, gss_name_t *output_name) {
  return Finish(minor_status,
                NewName(type, display, strlen(display), source->principal, strlen(source->principal),
                        mechanism_name),
                output_name);
}

}  // namespace
}  // namespace secmech

using secmech::Fail;
using secmech::Succeed;

extern "C" {

// gss_import_name()
//
// Makes a name from `input_name_buffer` read as `input_name_type`: user name, host-based service (either
// identifier), Kerberos principal name, GSS_C_NO_OID (the Kerberos principal syntax), exported name, or a
// Kerberos principal object (the buffer's value is the address of a krb5_principal variable, the length at
// least one address; the principal is read, not kept).  The name is released with gss_release_name.
// Failures: GSS_S_CALL_INACCESSIBLE_WRITE (no minor status or output variable), GSS_S_CALL_INACCESSIBLE_READ
// (no buffer, or a length without a value), GSS_S_BAD_NAMETYPE (another type), GSS_S_BAD_NAME (empty or
// malformed text, a short principal buffer, a null principal), GSS_S_BAD_MECH (a token of another
// mechanism), GSS_S_FAILURE (out of memory, or the core library failed); *output_name is then GSS_C_NO_NAME.
OM_uint32 gss_import_name(OM_uint32 *minor_status, gss_buffer_t input_name_buffer, gss_OID input_name_type,
                          gss_name_t *output_name) noexcept {
  if (minor_status == nullptr || output_name == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *output_name = GSS_C_NO_NAME;
  if (input_name_buffer == GSS_C_NO_BUFFER ||
      (input_name_buffer->length != 0 && input_name_buffer->value == nullptr)) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kAbsentArgument);
  }
  const char *text = static_cast<const char *>(input_name_buffer->value);
  size_t length = input_name_buffer->length;
  using secmech::OidEqual;
  if (input_name_type == GSS_C_NO_OID || OidEqual(input_name_type, &secmech::kNtKrb5PrincipalName)) {
    return secmech::ImportPrincipalText(minor_status, text, length, &secmech::kNtKrb5PrincipalName, true,
                                        output_name);
  }
  if (OidEqual(input_name_type, &secmech::kNtUserName)) {
    return secmech::ImportPrincipalText(minor_status, text, length, &secmech::kNtUserName, false, output_name);
  }
  if (OidEqual(input_name_type, &secmech::kNtHostbasedService)) {
    return secmech::ImportHostbased(minor_status, text, length, &secmech::kNtHostbasedService, output_name);
  }
  if (OidEqual(input_name_type, &secmech::kNtHostbasedServiceX)) {
    return secmech::ImportHostbased(minor_status, text, length, &secmech::kNtHostbasedServiceX, output_name);
  }
  if (OidEqual(input_name_type, &secmech::kNtExportName)) {
    return secmech::ImportExportToken(minor_status, static_cast<const unsigned char *>(input_name_buffer->value),
                                      length, output_name);
  }
  if (OidEqual(input_name_type, &secmech::kNtKrb5Principal)) {
    return secmech::ImportPrincipalObject(minor_status, input_name_buffer, output_name);
  }
  return Fail(minor_status, GSS_S_BAD_NAMETYPE, secmech::kUnsupportedNameType);
}

// gss_display_name()
//
// Stores the name's text in a new buffer (released with gss_release_buffer) and, when `output_name_type` is
// not null, the library's descriptor of its syntax there (never released by the caller).
OM_uint32 gss_display_name(OM_uint32 *minor_status, gss_name_t input_name, gss_buffer_t output_name_buffer,
                           gss_OID *output_name_type) noexcept {
  if (minor_status == nullptr || output_name_buffer == GSS_C_NO_BUFFER) return GSS_S_CALL_INACCESSIBLE_WRITE;
  secmech::ClearBuffer(output_name_buffer);
  if (output_name_type != nullptr) *output_name_type = GSS_C_NO_OID;
  if (input_name == GSS_C_NO_NAME) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ | GSS_S_BAD_NAME, secmech::kAbsentName);
  }
  if (!secmech::FillText(output_name_buffer, input_name->display)) {
    return Fail(minor_status, GSS_S_FAILURE, secmech::kNoMemory);
  }
  if (output_name_type != nullptr) *output_name_type = const_cast<gss_OID>(input_name->type);
  return Succeed(minor_status);
}

// gss_compare_name()
//
// Sets *name_equal to 1 when both names stand for the same principal, to 0 otherwise.
OM_uint32 gss_compare_name(OM_uint32 *minor_status, gss_name_t name1, gss_name_t name2,
                           int *name_equal) noexcept {
  if (minor_status == nullptr || name_equal == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *name_equal = 0;
  if (name1 == GSS_C_NO_NAME || name2 == GSS_C_NO_NAME) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ | GSS_S_BAD_NAME, secmech::kAbsentName);
  }
  *name_equal = strcmp(name1->principal, name2->principal) == 0 ? 1 : 0;
  return Succeed(minor_status);
}

// gss_duplicate_name()
//
// Stores in *dest_name an independent copy of `src_name`, released with gss_release_name.
OM_uint32 gss_duplicate_name(OM_uint32 *minor_status, gss_name_t src_name, gss_name_t *dest_name) noexcept {
  if (minor_status == nullptr || dest_name == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *dest_name = GSS_C_NO_NAME;
  if (src_name == GSS_C_NO_NAME) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ | GSS_S_BAD_NAME, secmech::kAbsentName);
  }
  return secmech::CopyName(minor_status, src_name, src_name->type, src_name->display, src_name->mechanism_name,
                           dest_name);
}

// gss_canonicalize_name()
//
// Stores in *output_name a new mechanism name for the Kerberos V5 mechanism (any of its identifiers),
// displayed in principal-name syntax; released with gss_release_name.  Another mechanism gives
// GSS_S_BAD_MECH.
OM_uint32 gss_canonicalize_name(OM_uint32 *minor_status, gss_name_t input_name, gss_OID mech_type,
                                gss_name_t *output_name) noexcept {
  if (minor_status == nullptr || output_name == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *output_name = GSS_C_NO_NAME;
  if (input_name == GSS_C_NO_NAME) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ | GSS_S_BAD_NAME, secmech::kAbsentName);
  }
  if (!secmech::IsKrb5Mechanism(mech_type)) {
    return Fail(minor_status, GSS_S_BAD_MECH, secmech::kUnsupportedMechanism);
  }
  return secmech::CopyName(minor_status, input_name, &secmech::kNtKrb5PrincipalName, input_name->principal,
                           true, output_name);
}

// gss_export_name()
//
// Stores the exported-name token of a mechanism name in a new buffer, released with gss_release_buffer.  A
// name that is not a mechanism name (imported as a user name or host-based service, not canonicalized) gives
// GSS_S_NAME_NOT_MN.
OM_uint32 gss_export_name(OM_uint32 *minor_status, gss_name_t input_name, gss_buffer_t exported_name) noexcept {
  if (minor_status == nullptr || exported_name == GSS_C_NO_BUFFER) return GSS_S_CALL_INACCESSIBLE_WRITE;
  secmech::ClearBuffer(exported_name);
  if (input_name == GSS_C_NO_NAME) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ | GSS_S_BAD_NAME, secmech::kAbsentName);
  }
  if (!input_name->mechanism_name) return Fail(minor_status, GSS_S_NAME_NOT_MN, secmech::kNotMechanismName);
  size_t text_length = strlen(input_name->principal);
  if (text_length > UINT32_MAX) return Fail(minor_status, GSS_S_FAILURE, secmech::kNameTooLong);
  size_t length = 2 + 2 + secmech::kKrb5MechDerLength + 4 + text_length;
  unsigned char *token = static_cast<unsigned char *>(rt_malloc(length + 1));
  if (token == nullptr) return Fail(minor_status, GSS_S_FAILURE, secmech::kNoMemory);
  unsigned char *at = token;
  *at++ = secmech::kExportTokenId[0];
  *at++ = secmech::kExportTokenId[1];
  *at++ = 0;
  *at++ = static_cast<unsigned char>(secmech::kKrb5MechDerLength);
  *at++ = 0x06;
  *at++ = static_cast<unsigned char>(secmech::kMechKrb5.length);
  memcpy(at, secmech::kMechKrb5.elements, secmech::kMechKrb5.length);
  at += secmech::kMechKrb5.length;
  for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<unsigned char>(text_length >> shift);
  memcpy(at, input_name->principal, text_length);
  token[length] = 0;
  exported_name->length = length;
  exported_name->value = token;
  return Succeed(minor_status);
}

// gss_release_name()
//
// Releases a name this library made and sets *name to GSS_C_NO_NAME; an absent name is accepted.
OM_uint32 gss_release_name(OM_uint32 *minor_status, gss_name_t *name) noexcept {
  if (minor_status == nullptr || name == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  secmech::FreeName(*name);
  *name = GSS_C_NO_NAME;
  return Succeed(minor_status);
}

}  // extern "C"
