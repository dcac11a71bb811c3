// Fuzzing the formatting engine.  The first input byte picks one of two modes:
//   - even: a format in the part of the language the engine shares with the C library (the subset the host
//     comparison of format_test.cc describes) and its arguments are decoded from the input; the engine's output
//     must equal the host snprintf's, byte for byte and length for length, in a buffer of a size taken from the
//     input, and nothing may be written past the buffer (a guard region follows it);
//   - odd: the rest of the input is the format itself, unrestricted, over arguments that are all one writable
//     scratch block (so every conversion reads something valid); the fixed-buffer and allocating forms must
//     agree with each other and respect their bounds.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/memory.h"

namespace {

// Every call passes this many 64-bit argument slots.  On the x86-64 and AArch64 calling conventions a
// variadic int, long, size_t or pointer each takes one slot, and an int read from a slot is its low half, so
// the engine and the host see the same values from the same slots.
constexpr int kSlots = 32;
constexpr int kMaxConversions = kSlots / 3;  // At most two '*' arguments and the value each.
constexpr size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

[[noreturn]] void Fail(const char *what, const std::string &fmt, const std::string &ours = {},
                       const std::string &host = {}) {
  fprintf(stderr, "format fuzz: %s; format \"%s\"\n  ours: \"%s\" (%zu)\n  host: \"%s\" (%zu)\n", what,
          fmt.c_str(), ours.c_str(), ours.size(), host.c_str(), host.size());
  abort();
}

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  unsigned Pick(unsigned n) { return Byte() % n; }
  uint64_t Value() {
    static const uint64_t kEdges[] = {0, 1, 7, 8, 255, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0x80000000,
                                      0xffffffff, 0x7fffffffffffffff, 0x8000000000000000, ~0ULL};
    uint8_t how = Byte();
    if (how < 96) return kEdges[how % (sizeof kEdges / sizeof kEdges[0])];
    uint64_t v = 0;
    for (int i = 0, n = 1 + how % 8; i < n; ++i) v = v << 8 | Byte();
    return how & 1 ? 0 - v : v;
  }
  const uint8_t *rest(size_t *n) const {
    *n = pos_ < size_ ? size_ - pos_ : 0;
    return data_ + (pos_ < size_ ? pos_ : size_);
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

using Slots = uint64_t[kSlots];

int Ours(char *buf, size_t size, const char *fmt, const Slots s) {
  return rt_snprintf(buf, size, fmt, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11],
                     s[12], s[13], s[14], s[15], s[16], s[17], s[18], s[19], s[20], s[21], s[22], s[23], s[24],
                     s[25], s[26], s[27], s[28], s[29], s[30], s[31]);
}

int OursAllocating(char **out, size_t max_size, const char *fmt, const Slots s) {
  return rt_asnprintf(out, max_size, fmt, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10],
                      s[11], s[12], s[13], s[14], s[15], s[16], s[17], s[18], s[19], s[20], s[21], s[22], s[23],
                      s[24], s[25], s[26], s[27], s[28], s[29], s[30], s[31]);
}

int Host(char *buf, size_t size, const char *fmt, const Slots s) {
  return snprintf(buf, size, fmt, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12],
                  s[13], s[14], s[15], s[16], s[17], s[18], s[19], s[20], s[21], s[22], s[23], s[24], s[25], s[26],
                  s[27], s[28], s[29], s[30], s[31]);
}

// A buffer of `size` bytes followed by a guard region, each byte of both set to the guard value first.
struct Guarded {
  explicit Guarded(size_t size) : size(size), bytes(size + kGuard, kGuardByte) {}
  char *data() { return size != 0 ? reinterpret_cast<char *>(bytes.data()) : nullptr; }
  bool GuardIntact() const {
    for (size_t i = size; i < bytes.size(); ++i)
      if (bytes[i] != kGuardByte) return false;
    return true;
  }
  size_t size;
  std::vector<unsigned char> bytes;
};

// Literal text between conversions, from the input; '%' is written as "%%" and NUL (which would end the
// format) never appears.
void AppendText(Input &in, std::string &fmt) {
  for (unsigned i = 0, n = in.Pick(6); i < n; ++i) {
    char c = static_cast<char>(in.Byte());
    if (c == '\0') c = ' ';
    if (c == '%') fmt += '%';
    fmt += c;
  }
}

void CompareWithHost(Input &in) {
  std::string fmt;
  Slots slots = {};
  int used = 0;
  std::vector<std::string> texts;
  texts.reserve(kMaxConversions);  // The slots point into these; no reallocation may move them.
  for (int c = 0, n = static_cast<int>(in.Pick(kMaxConversions + 1)); c < n; ++c) {
    AppendText(in, fmt);
    static const char kConversions[] = "diuoxXcs%";
    char conversion = kConversions[in.Pick(9)];
    if (conversion == '%') {
      fmt += "%%";
      continue;
    }
    bool decimal = conversion == 'd' || conversion == 'i' || conversion == 'u';
    bool text = conversion == 'c' || conversion == 's';
    const char *flags = text ? "-" : conversion == 'u' ? "-0'" : decimal ? "-+ 0'" : "-0#";
    fmt += '%';
    bool alt = false;
    for (unsigned i = 0, k = in.Pick(4); i < k; ++i) {
      char flag = flags[in.Pick(static_cast<unsigned>(strlen(flags)))];
      alt |= flag == '#';
      fmt += flag;
    }
    switch (in.Pick(3)) {
      case 0: break;
      case 1: fmt += std::to_string(1 + in.Pick(40)); break;
      default:
        fmt += '*';
        slots[used++] = in.Pick(41);
        break;
    }
    int precision = -1;
    if (conversion != 'c') {
      switch (in.Pick(4)) {
        case 0: break;
        case 1:
          fmt += '.';
          precision = 0;
          break;
        case 2:
          precision = static_cast<int>(in.Pick(30));
          fmt += '.' + std::to_string(precision);
          break;
        default:
          fmt += ".*";
          precision = static_cast<int>(in.Pick(30));
          slots[used++] = static_cast<uint64_t>(precision);
          break;
      }
    }
    static const char *const kLengths[] = {"", "h", "l", "ll", "z"};
    unsigned length = text ? 0 : in.Pick(5);
    fmt += kLengths[length];
    fmt += conversion;
    if (conversion == 's') {
      std::string &s = texts.emplace_back();
      for (unsigned i = 0, k = in.Pick(20); i < k; ++i) s += static_cast<char>(1 + in.Pick(255));
      slots[used++] = reinterpret_cast<uintptr_t>(s.c_str());
    } else if (conversion == 'c') {
      slots[used++] = in.Byte();
    } else {
      uint64_t value = in.Value();
      // C prints "0" for '#' octal of zero at precision zero, this engine nothing: not part of the comparison.
      // The conversion sees only the low 16 or 32 bits without 'l', "ll" or 'z'.
      uint64_t seen = length == 0 ? static_cast<uint32_t>(value) : length == 1 ? static_cast<uint16_t>(value) : value;
      if (conversion == 'o' && alt && precision == 0 && seen == 0) value = 8;
      slots[used++] = value;
    }
  }
  AppendText(in, fmt);

  char host_full[4096];
  int host_len = Host(host_full, sizeof host_full, fmt.c_str(), slots);
  if (host_len < 0 || static_cast<size_t>(host_len) >= sizeof host_full) return;  // Not expected; not ours.
  size_t size = in.Pick(4) == 0 ? in.Pick(16) : in.Byte() + in.Byte() * 4u;

  Guarded ours(size), host(size);
  int ours_len = Ours(ours.data(), size, fmt.c_str(), slots);
  Host(host.data(), size, fmt.c_str(), slots);
  if (ours_len != host_len) Fail("length differs from the host's", fmt);
  if (!ours.GuardIntact()) Fail("wrote past the buffer", fmt);
  if (ours.bytes != host.bytes) Fail("output differs from the host's", fmt);

  char *text = nullptr;
  int text_len = OursAllocating(&text, 0, fmt.c_str(), slots);
  if (text_len != host_len || text == nullptr || memcmp(text, host_full, static_cast<size_t>(host_len) + 1) != 0)
    Fail("allocating form differs from the host's", fmt, text != nullptr ? std::string(text, text_len) : "",
         std::string(host_full, static_cast<size_t>(host_len)));
  rt_free(text);
}

// The scratch block every argument of the unrestricted mode points to.  It lies low in the address space so
// that a pointer read as an int '*' width or precision is a modest number (about 64 thousand) rather than
// billions; '%n' may store up to 8 bytes at its start, and a NUL at byte 8 ends any '%s' read of it.
char *Scratch() {
  static char *scratch = [] {
    for (uintptr_t at = 0x10000; at < 0x1000000; at += 0x10000) {
      void *p = mmap(reinterpret_cast<void *>(at), 4096, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == reinterpret_cast<void *>(at)) return static_cast<char *>(p);
      if (p != MAP_FAILED) munmap(p, 4096);
    }
    abort();
  }();
  memset(scratch, 0, 64);
  return scratch;
}

void Unrestricted(Input &in) {
  size_t size = in.Pick(4) == 0 ? in.Pick(16) : in.Byte() + in.Byte() * 4u;
  size_t cap = in.Byte() * 16u;
  size_t n = 0;
  const uint8_t *rest = in.rest(&n);
  std::string fmt(reinterpret_cast<const char *>(rest), strnlen(reinterpret_cast<const char *>(rest), n));
  // Long runs of digits make widths of up to INT_MAX, which are correct but take seconds to pad; and each
  // '%' and '*' may take an argument, of which there are only kSlots.
  int digits = 0, takers = 0;
  for (char c : fmt) {
    digits = c >= '0' && c <= '9' ? digits + 1 : 0;
    if (digits > 5) return;
    if (c == '%' || c == '*') ++takers;
  }
  if (takers > kSlots) return;
  // '%n' stores the number of characters the buffer holds, which depends on the buffer: the forms are then not
  // comparable with each other, only each with its own bounds.
  bool stores = fmt.find('n') != std::string::npos;

  Slots slots;
  for (uint64_t &slot : slots) slot = reinterpret_cast<uintptr_t>(Scratch());
  int len = Ours(nullptr, 0, fmt.c_str(), slots);
  if (len < 0) Fail("length of a short output reported as too long", fmt);

  Scratch();
  std::vector<char> exact(size != 0 ? size : 1);
  int fixed_len = Ours(size != 0 ? exact.data() : nullptr, size, fmt.c_str(), slots);
  Scratch();
  Guarded guarded(size);
  Ours(guarded.data(), size, fmt.c_str(), slots);
  if (!guarded.GuardIntact()) Fail("wrote past the buffer", fmt);

  Scratch();
  char *text = nullptr;
  int text_len = OursAllocating(&text, 0, fmt.c_str(), slots);
  if (text_len < 0 || text == nullptr || text[text_len] != '\0') Fail("allocating form failed", fmt);
  if (!stores) {
    if (fixed_len != len || text_len != len) Fail("lengths of the forms differ", fmt);
    size_t stored = size == 0 ? 0 : static_cast<size_t>(len) < size ? static_cast<size_t>(len) : size - 1;
    if (size != 0 && (memcmp(exact.data(), text, stored) != 0 || exact[stored] != '\0'))
      Fail("fixed buffer differs from the allocated text", fmt);
  }
  rt_free(text);

  Scratch();
  char *capped = nullptr;
  int capped_len = OursAllocating(&capped, cap, fmt.c_str(), slots);
  bool fits = cap == 0 || static_cast<size_t>(text_len) + 1 <= cap;
  if (!stores && (fits ? capped_len != text_len || capped == nullptr : capped_len != -1 || capped != nullptr))
    Fail("cap of the allocating form not kept", fmt);
  rt_free(capped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  if (in.Byte() % 2 == 0) {
    CompareWithHost(in);
  } else {
    Unrestricted(in);
  }
  return 0;
}
