// Helpers of the library's tests: descriptors of the caller's own for the known identifiers, and owners that
// release what the library hands out.
#ifndef OUTSIDE_SECMECH_TEST_SUPPORT_H_
#define OUTSIDE_SECMECH_TEST_SUPPORT_H_

#include <string>

#include "contracts/secmech.h"

namespace secmech_test {

// A descriptor of the test's own (not the library's) over a string literal of content octets.
inline gss_OID_desc Oid(const char *octets, size_t size_with_terminator) {
  return gss_OID_desc{static_cast<OM_uint32>(size_with_terminator - 1), const_cast<char *>(octets)};
}
#define SECMECH_TEST_OID(octets) ::secmech_test::Oid(octets, sizeof(octets))

inline gss_buffer_desc Text(const char *text, size_t length) {
  return gss_buffer_desc{length, const_cast<char *>(text)};
}
// A buffer over a literal, without its terminator.
template <size_t N>
gss_buffer_desc Text(const char (&text)[N]) {
  return Text(text, N - 1);
}
// A buffer over a string the caller keeps alive for as long as the buffer is used.
inline gss_buffer_desc Text(const std::string &text) { return Text(text.data(), text.size()); }

inline std::string ToString(const gss_buffer_desc &buffer) {
  return std::string(static_cast<const char *>(buffer.value), buffer.length);
}

// Owns a name and releases it with gss_release_name.
class Name {
 public:
  Name() = default;
  ~Name() {
    OM_uint32 minor;
    gss_release_name(&minor, &name_);
  }
  Name(const Name &) = delete;
  Name &operator=(const Name &) = delete;
  gss_name_t *out() { return &name_; }
  gss_name_t get() const { return name_; }

 private:
  gss_name_t name_ = GSS_C_NO_NAME;
};

// Owns a buffer and releases it with gss_release_buffer.
class Buffer {
 public:
  Buffer() = default;
  ~Buffer() {
    OM_uint32 minor;
    gss_release_buffer(&minor, &buffer_);
  }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  gss_buffer_t out() { return &buffer_; }
  const gss_buffer_desc &get() const { return buffer_; }
  std::string str() const { return ToString(buffer_); }

 private:
  gss_buffer_desc buffer_ = GSS_C_EMPTY_BUFFER;
};

// Owns an OID set and releases it with gss_release_oid_set.
class OidSet {
 public:
  OidSet() = default;
  ~OidSet() {
    OM_uint32 minor;
    gss_release_oid_set(&minor, &set_);
  }
  OidSet(const OidSet &) = delete;
  OidSet &operator=(const OidSet &) = delete;
  gss_OID_set *out() { return &set_; }
  gss_OID_set get() const { return set_; }

 private:
  gss_OID_set set_ = GSS_C_NO_OID_SET;
};

// The display text of a minor status of the library.
inline std::string MinorText(OM_uint32 minor) {
  OM_uint32 own_minor = 0;
  OM_uint32 context = 0;
  Buffer text;
  if (gss_display_status(&own_minor, minor, GSS_C_MECH_CODE, GSS_C_NO_OID, &context, text.out()) != 0) {
    return "(no text)";
  }
  return text.str();
}

}  // namespace secmech_test

#endif  // OUTSIDE_SECMECH_TEST_SUPPORT_H_
