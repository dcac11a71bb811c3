// The format scanner: reads a printf-style format and its arguments and emits the output through the
// destination's sink: single characters, and runs of literal text, string arguments, digits and fill in one
// step each.
#ifndef RUNTIME_INTERNAL_FORMAT_CORE_H_
#define RUNTIME_INTERNAL_FORMAT_CORE_H_

#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "runtime/internal/format_state.h"

// Everything the scanner calls is inlined into it, and the scanner into its entry point, so the state and the
// count live in registers and each destination's append compiles to a compare and a store.
#define RT_FORMAT_INLINE inline __attribute__((always_inline))

namespace rt_format {

inline constexpr char kDecimalDigits[] = "0123456789";
inline constexpr char kOctalDigits[] = "01234567";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kNullText[] = "(null)";
// "00", "01", ... "99": the decimal digit table taken two digits at a time.
struct DecimalPairs {
  char text[200];
  constexpr DecimalPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = kDecimalDigits[i / 10];
      text[2 * i + 1] = kDecimalDigits[i % 10];
    }
  }
};
inline constexpr DecimalPairs kDecimalPairs;

enum FormatFlag : unsigned {
  kLeft = 1u << 0,   // '-'
  kPlus = 1u << 1,   // '+'
  kSpace = 1u << 2,  // ' '
  kAlt = 1u << 3,    // '#'
  kZero = 1u << 4,   // '0'
};

enum class Length { kNone, kShort, kLong, kLongLong, kSize };

// Scanner
//
// One formatting pass.  Every emitted character reaches the sink exactly once, alone or in a run, and is counted
// whether the destination keeps it or drops it (runs are counted once per run); `count` is the length of the
// complete output.  Widths and fills are worked out in 64-bit arithmetic so that extreme '*' arguments cannot
// overflow.
template <typename Sink>
class Scanner {
 public:
  explicit Scanner(FormatState *state) : state_(state) {}

  size_t count() const { return count_; }

  // Run()
  //
  // Scans `fmt` to its end, taking arguments from `args` strictly in order.
  RT_FORMAT_INLINE void Run(const char *fmt, va_list args);

 private:
  struct Directive {
    unsigned flags;
    int width;
    int precision;  // -1: none
  };

  RT_FORMAT_INLINE void Put(int c) {
    Sink::Put(state_, c);
    ++count_;
  }

  RT_FORMAT_INLINE void PutRun(const char *text, size_t n) {
    Sink::Run(state_, text, n);
    count_ += n;
  }

  RT_FORMAT_INLINE void Pad(char c, long long n) {
    if (n <= 0) return;
    count_ += static_cast<size_t>(n);
    Sink::Fill(state_, c, static_cast<size_t>(n));
  }

  RT_FORMAT_INLINE void Number(uint64_t value, unsigned base, const char *digits, bool negative, Directive directive);
  RT_FORMAT_INLINE void String(const char *text, Directive directive);
  RT_FORMAT_INLINE void Character(int c, Directive directive);

  FormatState *state_;
  size_t count_ = 0;
};

// ReadInt(): a run of decimal digits as an int, saturating at INT_MAX.
RT_FORMAT_INLINE int ReadInt(const char *&fmt) {
  int value = 0;
  while (*fmt >= '0' && *fmt <= '9') {
    int digit = *fmt++ - '0';
    value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
  }
  return value;
}

// WriteDigits(): `value` in base `base`, most significant digit first, ending just before `end`.  Returns the
// first digit.  The bases are constants in each loop so the divisions become multiplications and shifts.
RT_FORMAT_INLINE char *WriteDigits(uint64_t value, unsigned base, const char *digits, char *end) {
  char *p = end;
  switch (base) {
    case 10:
      // Two digits per division, the pair for value % 100 taken from a table of "00" to "99" (base 10 is
      // always written with the decimal digit table).
      while (value >= 100) {
        const char *pair = kDecimalPairs.text + 2 * (value % 100);
        value /= 100;
        p -= 2;
        p[0] = pair[0];
        p[1] = pair[1];
      }
      if (value >= 10) {
        p -= 2;
        p[0] = kDecimalPairs.text[2 * value];
        p[1] = kDecimalPairs.text[2 * value + 1];
      } else {
        *--p = digits[value];
      }
      break;
    case 16:
      do {
        *--p = digits[value & 15];
        value >>= 4;
      } while (value != 0);
      break;
    default:
      do {
        *--p = digits[value & 7];
        value >>= 3;
      } while (value != 0);
      break;
  }
  return p;
}

template <typename Sink>
void Scanner<Sink>::Number(uint64_t value, unsigned base, const char *digits, bool negative, Directive directive) {
  unsigned flags = directive.flags;
  long long width = directive.width;
  long long precision = directive.precision;
  if (precision == -1) {
    precision = 1;
  } else {
    flags &= ~kZero;
  }

  // Room for 63 digits and a terminator; a 64-bit value needs at most 22 octal digits.
  char scratch[64];
  char *end = scratch + sizeof scratch - 1;
  *end = '\0';
  char *first = WriteDigits(value, base, digits, end);
  long long n = end - first;
  if (precision == 0 && value == 0) n = 0;

  char sign = negative ? '-' : (flags & kPlus) ? '+' : (flags & kSpace) ? ' ' : '\0';

  // Octal alternate form: the first digit shown is always a zero.
  if ((flags & kAlt) && base == 8 && precision <= n && n > 0 && *first != '0') precision = n + 1;

  bool prefix = (flags & kAlt) && base == 16 && value != 0;

  long long before = count_;
  if (!(flags & (kLeft | kZero))) {
    long long fill = width - (precision > n ? precision : n) - (prefix ? 2 : 0) - (sign ? 1 : 0);
    Pad(' ', fill);
  }
  if (sign) Put(sign);
  if (prefix) {
    Put('0');
    Put(digits == kLowerHexDigits ? 'x' : 'X');
  }
  long long zeros = precision - n;
  if (flags & kZero) {
    long long emitted = static_cast<long long>(count_) - before;
    long long by_width = width - n - emitted;
    if (by_width > zeros) zeros = by_width;
  }
  Pad('0', zeros);
  PutRun(first, static_cast<size_t>(n));
  if (flags & kLeft) Pad(' ', width - (static_cast<long long>(count_) - before));
}

template <typename Sink>
void Scanner<Sink>::String(const char *text, Directive directive) {
  if (text == nullptr) text = kNullText;
  size_t len = directive.precision < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(directive.precision));
  long long fill = static_cast<long long>(directive.width) - static_cast<long long>(len);
  if (!(directive.flags & kLeft)) Pad(' ', fill);
  PutRun(text, len);
  if (directive.flags & kLeft) Pad(' ', fill);
}

template <typename Sink>
void Scanner<Sink>::Character(int c, Directive directive) {
  long long fill = static_cast<long long>(directive.width) - 1;
  if (!(directive.flags & kLeft)) Pad(' ', fill);
  Put(static_cast<unsigned char>(c));
  if (directive.flags & kLeft) Pad(' ', fill);
}

template <typename Sink>
void Scanner<Sink>::Run(const char *fmt, va_list args) {
  for (;;) {
    // Plain text goes out as one run, whose end the C library's scans find, reading many bytes per step: the
    // next '%', or else the end of the format.
    const char *run = fmt;
    if (*fmt != '%' && *fmt != '\0') {
      const char *percent = strchr(fmt + 1, '%');
      fmt = percent != nullptr ? percent : fmt + 1 + strlen(fmt + 1);
    }
    char c = *fmt;
    PutRun(run, static_cast<size_t>(fmt - run));
    if (c == '\0') return;
    ++fmt;

    Directive directive{0, 0, -1};
    for (;; ++fmt) {
      switch (*fmt) {
        case '-': directive.flags |= kLeft; continue;
        case '+': directive.flags |= kPlus; continue;
        case ' ': directive.flags |= kSpace; continue;
        case '#': directive.flags |= kAlt; continue;
        case '0': directive.flags |= kZero; continue;
        case '\'': continue;  // Accepted; no grouping is done.
        default: break;
      }
      break;
    }
    if (directive.flags & kPlus) directive.flags &= ~kSpace;
    if (directive.flags & kLeft) directive.flags &= ~kZero;

    // A negative '*' width gives no fill at all (it does not turn into left adjustment).
    if (*fmt == '*') {
      ++fmt;
      directive.width = va_arg(args, int);
    } else {
      directive.width = ReadInt(fmt);
    }

    if (*fmt == '.') {
      ++fmt;
      if (*fmt == '*') {
        ++fmt;
        directive.precision = va_arg(args, int);
      } else {
        directive.precision = ReadInt(fmt);
      }
    }

    Length length = Length::kNone;
    switch (*fmt) {
      case 'h': length = Length::kShort; ++fmt; break;
      case 'z': length = Length::kSize; ++fmt; break;
      case 'l':
        ++fmt;
        length = Length::kLong;
        if (*fmt == 'l') {
          ++fmt;
          length = Length::kLongLong;
        }
        break;
      default: break;
    }

    char conversion = *fmt++;
    if (conversion != 'd' && conversion != 'i') directive.flags &= ~(kPlus | kSpace);
    switch (conversion) {
      case 'd':
      case 'i': {
        int64_t value;
        switch (length) {
          case Length::kShort: value = static_cast<int16_t>(va_arg(args, int)); break;
          case Length::kLong: value = va_arg(args, long); break;
          case Length::kLongLong: value = va_arg(args, long long); break;
          case Length::kSize: value = static_cast<std::make_signed_t<size_t>>(va_arg(args, size_t)); break;
          default: value = va_arg(args, int); break;
        }
        // The magnitude is the 64-bit negation, so the most negative value prints in full.
        uint64_t magnitude = static_cast<uint64_t>(value);
        if (value < 0) magnitude = 0 - magnitude;
        Number(magnitude, 10, kDecimalDigits, value < 0, directive);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        uint64_t value;
        switch (length) {
          case Length::kShort: value = static_cast<uint16_t>(va_arg(args, int)); break;
          case Length::kLong: value = va_arg(args, unsigned long); break;
          case Length::kLongLong: value = va_arg(args, unsigned long long); break;
          case Length::kSize: value = va_arg(args, size_t); break;
          default: value = va_arg(args, unsigned int); break;
        }
        if (conversion == 'u') {
          Number(value, 10, kDecimalDigits, false, directive);
        } else if (conversion == 'o') {
          Number(value, 8, kOctalDigits, false, directive);
        } else {
          Number(value, 16, conversion == 'x' ? kLowerHexDigits : kUpperHexDigits, false, directive);
        }
        break;
      }
      case 'p':
        Number(reinterpret_cast<uintptr_t>(va_arg(args, void *)), 16, kUpperHexDigits, false, directive);
        break;
      case 's':
        String(va_arg(args, const char *), directive);
        break;
      case 'c':
        Character(va_arg(args, int), directive);
        break;
      case 'n':
        // What the buffer holds so far, not what was counted.
        *va_arg(args, int *) = static_cast<int>(state_->cur - state_->str);
        break;
      case '%':
        Put('%');
        break;
      case '\0':
        // The format ended inside a conversion.
        Put('\0');
        return;
      default:
        Put('%');
        Put(conversion);
        break;
    }
  }
}

// format_core()
//
// Formats `fmt` with `args` into the destination of `state` and returns the length of the complete output.
template <typename Sink>
RT_FORMAT_INLINE size_t format_core(FormatState *state, const char *fmt, va_list args) {
  Scanner<Sink> scanner(state);
  scanner.Run(fmt, args);
  return scanner.count();
}

}  // namespace rt_format

#endif  // RUNTIME_INTERNAL_FORMAT_CORE_H_
