// The conversions between UTF-8 and wide text on POSIX hosts, for code page CP_UTF8 only: the modules turn
// names into wide text for the wide system calls and back, exactly, and never ask for another code page.  A
// wide character here is a whole code point (wchar_t holds 32 bits), so there are no surrogate pairs; a
// surrogate or a value past U+10FFFF is no character.
#include "platform/posix/unicode.h"

#include "platform/win32.h"

namespace qw::unicode {

size_t EncodeUtf8(uint32_t c, char *out) {
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c < 0x110000) {
    out[0] = static_cast<char>(0xF0 | c >> 18);
    out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
  }
  return 0;
}

size_t DecodeUtf8(const unsigned char *in, size_t size, uint32_t *c) {
  if (size == 0) return 0;
  unsigned char lead = in[0];
  size_t length = 0;
  if (lead < 0x80) {
    length = 1;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
  }
  if (length == 0 || length > size) return 0;
  uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((in[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (in[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are no characters.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  *c = value;
  return length;
}

}  // namespace qw::unicode

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// The length of a text given as (text, count): count itself, or for -1 the length with its terminator.
template <typename Char>
size_t Length(const Char *text, int count) {
  if (count >= 0) return static_cast<size_t>(count);
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n + 1;
}

}  // namespace

extern "C" {

// MultiByteToWideChar()
//
// Turns `count` bytes of UTF-8 at `text` (-1: up to and with its terminator) into wide characters at `out`,
// which has room for `room` of them; with `room` 0 only counts them.  Returns how many there are (written or
// needed), or 0 on failure: another code page than CP_UTF8, a null text, an empty input, `out` too small, or
// with MB_ERR_INVALID_CHARS bytes that are not UTF-8 (without it each such byte becomes U+FFFD).
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int count, LPWSTR out, int room) {
  if (code_page != CP_UTF8 || text == nullptr || count == 0 || count < -1 || room < 0) return 0;
  const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
  size_t size = Length(in, count);
  size_t made = 0;
  for (size_t at = 0; at < size;) {
    uint32_t c = 0;
    size_t used = qw::unicode::DecodeUtf8(in + at, size - at, &c);
    if (used == 0) {
      if (flags & MB_ERR_INVALID_CHARS) return 0;
      c = kReplacement;
      used = 1;
    }
    if (room > 0) {
      if (made == static_cast<size_t>(room)) return 0;
      out[made] = static_cast<WCHAR>(c);
    }
    ++made;
    at += used;
  }
  return static_cast<int>(made);
}

// WideCharToMultiByte()
//
// Turns `count` wide characters at `text` (-1: up to and with its terminator) into UTF-8 at `out`, which has
// room for `room` bytes; with `room` 0 only counts them.  Returns how many bytes there are (written or needed),
// or 0 on failure: another code page than CP_UTF8, a default character or its flag given (UTF-8 takes none),
// a null text, an empty input, `out` too small, or with WC_ERR_INVALID_CHARS a value that is no character
// (without it each becomes U+FFFD).
int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int count, LPSTR out, int room,
                               LPCSTR default_char, LPBOOL used_default) {
  if (code_page != CP_UTF8 || default_char != nullptr || used_default != nullptr || text == nullptr ||
      count == 0 || count < -1 || room < 0) {
    return 0;
  }
  size_t size = Length(text, count);
  size_t made = 0;
  for (size_t at = 0; at < size; ++at) {
    char bytes[4];
    size_t length = qw::unicode::EncodeUtf8(static_cast<uint32_t>(text[at]), bytes);
    if (length == 0) {
      if (flags & WC_ERR_INVALID_CHARS) return 0;
      length = qw::unicode::EncodeUtf8(kReplacement, bytes);
    }
    if (room > 0) {
      if (made + length > static_cast<size_t>(room)) return 0;
      for (size_t i = 0; i < length; ++i) out[made + i] = bytes[i];
    }
    made += length;
  }
  return static_cast<int>(made);
}

}  // extern "C"
