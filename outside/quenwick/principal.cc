// Principal names: parsing and unparsing of "component/component@REALM" texts, copies and comparison.
#include <string.h>

#include "outside/quenwick/internal/context.h"
#include "runtime/memory.h"

struct krb5_principal_data {
  int32_t name_type;
  uint32_t length;
  char **components;
  char *realm;
};

namespace quenwick {
namespace {

constexpr size_t kMaxPrincipalText = 4096;
constexpr size_t kMaxComponents = 64;
constexpr int32_t kNamePrincipal = 1;

// A principal is one block: the record, its array of component pointers (null-terminated), then the component
// texts and the realm, each terminated.  One allocation makes it and one release frees it.
void FreePrincipal(krb5_principal principal) { rt_free(principal); }

// A new principal with copies of `count` component texts, component(i) each, and of the realm; null when memory
// runs out.
template <typename Component>
krb5_principal NewPrincipal(size_t count, Component component, const char *realm) {
  size_t realm_length = strlen(realm);
  size_t bytes = sizeof(krb5_principal_data) + (count + 1) * sizeof(char *) + realm_length + 1;
  for (size_t i = 0; i < count; ++i) bytes += strlen(component(i)) + 1;
  krb5_principal principal = static_cast<krb5_principal>(rt_malloc(bytes));
  if (principal == nullptr) return nullptr;
  principal->name_type = kNamePrincipal;
  principal->length = static_cast<uint32_t>(count);
  principal->components = reinterpret_cast<char **>(principal + 1);
  char *at = reinterpret_cast<char *>(principal->components + count + 1);
  for (size_t i = 0; i < count; ++i) {
    const char *text = component(i);
    size_t length = strlen(text);
    memcpy(at, text, length + 1);
    principal->components[i] = at;
    at += length + 1;
  }
  principal->components[count] = nullptr;
  memcpy(at, realm, realm_length + 1);
  principal->realm = at;
  return principal;
}

// Decodes one escape: "\n", "\t", "\b" stand for their control characters, any other escaped character for
// itself.  "\0" is refused, since a NUL cannot live inside a text.
bool Unescape(char c, char *out) {
  switch (c) {
    case 'n':
      *out = '\n';
      return true;
    case 't':
      *out = '\t';
      return true;
    case 'b':
      *out = '\b';
      return true;
    case '0':
      return false;
    default:
      *out = c;
      return true;
  }
}

// Whether `c` is written escaped in a component (or, with `is_realm`, in the realm), and as what follows the
// backslash.
char EscapeOf(char c, bool is_realm) {
  switch (c) {
    case '\n':
      return 'n';
    case '\t':
      return 't';
    case '\b':
      return 'b';
    case '\\':
    case '@':
      return c;
    case '/':
      return is_realm ? '\0' : c;
    default:
      return '\0';
  }
}

// The length of the escaped form of `text`.
size_t EscapedLength(const char *text, bool is_realm) {
  size_t length = 0;
  for (const char *p = text; *p != '\0'; ++p) length += EscapeOf(*p, is_realm) != '\0' ? 2 : 1;
  return length;
}

// Writes the escaped form of `text` at `out` (EscapedLength bytes, no terminator) and returns its end.
char *WriteEscaped(char *out, const char *text, bool is_realm) {
  for (const char *p = text; *p != '\0'; ++p) {
    char escape = EscapeOf(*p, is_realm);
    if (escape != '\0') {
      *out++ = '\\';
      *out++ = escape;
    } else {
      *out++ = *p;
    }
  }
  return out;
}

}  // namespace
}  // namespace quenwick

extern "C" {

// krb5_parse_name()
//
// Parses `name` into a new principal, released with krb5_free_principal.  Components are separated by '/',
// the realm follows the last unescaped '@', and a backslash escapes the next character.  Without a realm the
// configured default_realm of [libdefaults] is used.  Results: 0; 22 for a null argument;
// KRB5_PARSE_MALFORMED for an empty name, an empty realm, a trailing backslash or "\0";
// KRB5_PRINCIPAL_TOO_LONG beyond 4096 bytes or 64 components; KRB5_CONFIG_NODEFREALM when no realm is given
// or configured; 12 when memory runs out.
krb5_error_code krb5_parse_name(krb5_context context, const char *name, krb5_principal *principal) noexcept {
  using namespace quenwick;
  if (principal != nullptr) *principal = nullptr;
  if (context == nullptr || name == nullptr || principal == nullptr) return KRB5_EINVAL;
  size_t length = strnlen(name, kMaxPrincipalText + 1);
  if (length > kMaxPrincipalText) {
    SetMessage(context, KRB5_PRINCIPAL_TOO_LONG, "Principal name is longer than 4096 bytes");
    return KRB5_PRINCIPAL_TOO_LONG;
  }
  // Where the realm begins: after the last '@' that no backslash escapes.
  size_t at = length;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '\\') {
      if (++i == length) {
        SetMessage(context, KRB5_PARSE_MALFORMED,
                   Format("Principal name \"%s\" ends with a backslash", name));
        return KRB5_PARSE_MALFORMED;
      }
    } else if (name[i] == '@') {
      at = i;
    }
  }
  if (length == 0) {
    SetMessage(context, KRB5_PARSE_MALFORMED, "Principal name is empty");
    return KRB5_PARSE_MALFORMED;
  }
  if (at == 0) {
    SetMessage(context, KRB5_PARSE_MALFORMED,
               Format("Principal name \"%s\" has no name before the realm", name));
    return KRB5_PARSE_MALFORMED;
  }
  // The unescaped components and the realm, each terminated, side by side: never longer than the name itself
  // and one terminator, since an escape or a separator gives at most one byte.
  char unescaped[kMaxPrincipalText + 1];
  const char *components[kMaxComponents];
  size_t count = 1;
  components[0] = unescaped;
  char *out = unescaped;
  for (size_t i = 0; i < at; ++i) {
    char c = name[i];
    if (c == '\\') {
      if (!Unescape(name[++i], &c)) {
        SetMessage(context, KRB5_PARSE_MALFORMED, "Principal name holds the escape \\0");
        return KRB5_PARSE_MALFORMED;
      }
      *out++ = c;
    } else if (c == '/') {
      if (count == kMaxComponents) {
        SetMessage(context, KRB5_PRINCIPAL_TOO_LONG, "Principal name has more than 64 components");
        return KRB5_PRINCIPAL_TOO_LONG;
      }
      *out++ = '\0';
      components[count++] = out;
    } else {
      *out++ = c;
    }
  }
  *out++ = '\0';
  const char *realm = out;
  if (at < length) {
    if (at + 1 == length) {
      SetMessage(context, KRB5_PARSE_MALFORMED, Format("Principal name \"%s\" has an empty realm", name));
      return KRB5_PARSE_MALFORMED;
    }
    for (size_t i = at + 1; i < length; ++i) {
      char c = name[i];
      if (c == '\\' && !Unescape(name[++i], &c)) {
        SetMessage(context, KRB5_PARSE_MALFORMED, "Principal name holds the escape \\0");
        return KRB5_PARSE_MALFORMED;
      }
      *out++ = c;
    }
    *out = '\0';
  } else {
    const Text *configured = context->config.Find({"libdefaults", "default_realm"});
    if (configured == nullptr || configured->empty()) {
      SetMessage(context, KRB5_CONFIG_NODEFREALM,
                 Format("Principal name \"%s\" has no realm and no default_realm is configured", name));
      return KRB5_CONFIG_NODEFREALM;
    }
    realm = configured->c_str();
  }
  *principal = NewPrincipal(count, [&](size_t i) { return components[i]; }, realm);
  return *principal != nullptr ? 0 : KRB5_ENOMEM;
}

// krb5_unparse_name()
//
// The text form of `principal`, with '/', '@', '\' and control characters escaped so that krb5_parse_name
// gives the same principal back; released with krb5_free_unparsed_name.  22 for a null argument, 12 without
// memory.
krb5_error_code krb5_unparse_name(krb5_context, krb5_const_principal principal, char **name) noexcept {
  if (name != nullptr) *name = nullptr;
  if (principal == nullptr || name == nullptr) return KRB5_EINVAL;
  // Measured first, so that the text is made in one allocation of its exact size.
  size_t length = quenwick::EscapedLength(principal->realm, true) + 1;
  for (uint32_t i = 0; i < principal->length; ++i) {
    length += quenwick::EscapedLength(principal->components[i], false) + (i > 0 ? 1 : 0);
  }
  char *text = static_cast<char *>(rt_malloc(length + 1));
  if (text == nullptr) return KRB5_ENOMEM;
  char *at = text;
  for (uint32_t i = 0; i < principal->length; ++i) {
    if (i > 0) *at++ = '/';
    at = quenwick::WriteEscaped(at, principal->components[i], false);
  }
  *at++ = '@';
  at = quenwick::WriteEscaped(at, principal->realm, true);
  *at = '\0';
  *name = text;
  return 0;
}

void krb5_free_unparsed_name(krb5_context, char *name) noexcept { rt_free(name); }

// krb5_copy_principal()
//
// An independent copy, released with krb5_free_principal; 22 for a null argument, 12 without memory.
krb5_error_code krb5_copy_principal(krb5_context, krb5_const_principal principal,
                                    krb5_principal *copy) noexcept {
  if (copy != nullptr) *copy = nullptr;
  if (principal == nullptr || copy == nullptr) return KRB5_EINVAL;
  *copy = quenwick::NewPrincipal(
      principal->length, [&](size_t i) { return principal->components[i]; }, principal->realm);
  if (*copy == nullptr) return KRB5_ENOMEM;
  (*copy)->name_type = principal->name_type;
  return 0;
}

void krb5_free_principal(krb5_context, krb5_principal principal) noexcept {
  quenwick::FreePrincipal(principal);
}

// krb5_principal_compare()
//
// Non-zero when both principals have the same realm and the same components; two null principals are equal.
krb5_boolean krb5_principal_compare(krb5_context, krb5_const_principal a, krb5_const_principal b) noexcept {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->length != b->length || strcmp(a->realm, b->realm) != 0) return 0;
  for (uint32_t i = 0; i < a->length; ++i) {
    if (strcmp(a->components[i], b->components[i]) != 0) return 0;
  }
  return 1;
}

}  // extern "C"
