// The core library's growable texts and lists.  They never throw: every block comes from the runtime's
// forwarders (so the allocation-failure walk of the tests reaches each one) and running out of memory is
// reported through the result, which the library's calls turn into the out-of-memory code.
#ifndef OUTSIDE_QUENWICK_INTERNAL_TEXT_H_
#define OUTSIDE_QUENWICK_INTERNAL_TEXT_H_

#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "contracts/quenwick.h"
#include "runtime/list.h"
#include "runtime/memory.h"

namespace quenwick {

// Text
//
// A NUL-terminated text on the runtime heap; an empty Text owns no block and reads as "".  An append that
// cannot get memory leaves the text as it was and makes ok() false until the next Clear() or Assign(), so a
// run of appends may be checked once at its end.
class Text {
 public:
  Text() = default;
  ~Text() { rt_free(data_); }
  Text(Text &&other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        failed_(std::exchange(other.failed_, false)) {}
  Text &operator=(Text &&other) noexcept {
    if (this != &other) {
      rt_free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      failed_ = std::exchange(other.failed_, false);
    }
    return *this;
  }
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;

  // Append(): true, or false (and ok() false) when memory runs out, with the text unchanged.
  bool Append(const char *text, size_t length) {
    if (length == 0) return ok();
    if (size_ + length < size_ || !Reserve(size_ + length)) return Fail();
    memmove(data_ + size_, text, length);
    size_ += length;
    data_[size_] = '\0';
    return ok();
  }
  bool Append(const char *text) { return Append(text, strlen(text)); }
  bool Append(const Text &text) { return Append(text.data_ != nullptr ? text.data_ : "", text.size_); }
  bool Append(char c) { return Append(&c, 1); }

  // Assign(): the text becomes a copy of `text`; true, or false when memory runs out.
  bool Assign(const char *text, size_t length) {
    Clear();
    return Append(text, length);
  }
  bool Assign(const char *text) { return Assign(text, strlen(text)); }
  bool Assign(const Text &text) { return this == &text || Assign(text.c_str(), text.size()); }

  // AppendFormat(), AppendFormatV(): appends the printf-style text; false when memory runs out or the format
  // fails.
  bool AppendFormat(const char *fmt, ...) KRB5_PRINTF(2, 3);
  bool AppendFormatV(const char *fmt, va_list args);

  void Clear() {
    size_ = 0;
    if (data_ != nullptr) data_[0] = '\0';
    failed_ = false;
  }
  void Truncate(size_t length) {
    if (length < size_) {
      size_ = length;
      data_[size_] = '\0';
    }
  }

  const char *c_str() const { return data_ != nullptr ? data_ : ""; }
  const char *data() const { return c_str(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool ok() const { return !failed_; }
  char operator[](size_t index) const { return data_[index]; }
  bool operator==(const char *other) const { return strcmp(c_str(), other) == 0; }
  bool operator==(const Text &other) const {
    return size_ == other.size_ && memcmp(c_str(), other.c_str(), size_) == 0;
  }

  // Copy(): a new copy on the runtime heap for a caller that releases it with rt_free; null when memory runs
  // out (or an earlier append failed).
  char *Copy() const {
    if (!ok()) return nullptr;
    char *copy = static_cast<char *>(rt_malloc(size_ + 1));
    if (copy != nullptr) memcpy(copy, c_str(), size_ + 1);
    return copy;
  }

 private:
  bool Reserve(size_t length) {
    if (length < capacity_) return true;
    size_t grown = capacity_ < 16 ? 16 : capacity_ * 2;
    if (grown <= length) grown = length + 1;
    char *bigger = static_cast<char *>(rt_realloc(data_, grown));
    if (bigger == nullptr) return false;
    if (data_ == nullptr) bigger[0] = '\0';
    data_ = bigger;
    capacity_ = grown;
    return true;
  }
  bool Fail() {
    failed_ = true;
    return false;
  }

  char *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // Bytes of the block, the terminator's included.
  bool failed_ = false;
};

// List: the runtime's non-throwing growable array.
template <typename T>
using List = rt::List<T>;

// Made(), Unmake()
//
// An object of type T on the runtime heap, constructed in place (T's constructor must not allocate or throw),
// or null when memory runs out; Unmake destroys and releases it (null allowed).
template <typename T>
T *Made() {
  void *memory = rt_malloc(sizeof(T));
  return memory != nullptr ? new (memory) T() : nullptr;
}
template <typename T>
void Unmake(T *object) {
  if (object == nullptr) return;
  object->~T();
  rt_free(object);
}

}  // namespace quenwick

#endif  // OUTSIDE_QUENWICK_INTERNAL_TEXT_H_
