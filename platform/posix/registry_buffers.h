// The registry stand-in's growable bytes, and the runtime's lists.  They never throw and take every block from the
// runtime's forwarders, so the calls run in modules built without exceptions, answer running out of memory
// with a status of their own, and the allocation-failure walk of the tests reaches each allocation.
#ifndef PLATFORM_POSIX_REGISTRY_BUFFERS_H_
#define PLATFORM_POSIX_REGISTRY_BUFFERS_H_

#include <stddef.h>
#include <string.h>

#include <utility>

#include "runtime/list.h"
#include "runtime/memory.h"

namespace qw::registry {

// Bytes
//
// A run of bytes on the runtime heap, always followed by a NUL so that it reads as a text too.  An empty
// Bytes owns no block.  Append() and Assign() return false when memory runs out, leaving the bytes as they
// were.
class Bytes {
 public:
  Bytes() = default;
  ~Bytes() { rt_free(data_); }
  Bytes(Bytes &&other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Bytes &operator=(Bytes &&other) noexcept {
    if (this != &other) {
      rt_free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  Bytes(const Bytes &) = delete;
  Bytes &operator=(const Bytes &) = delete;

  bool Append(const void *bytes, size_t length) {
    if (length == 0) return true;
    if (length > static_cast<size_t>(-1) - 1 - size_ || !Reserve(size_ + length + 1)) return false;
    memmove(data_ + size_, bytes, length);
    size_ += length;
    data_[size_] = '\0';
    return true;
  }
  bool Append(const char *text) { return Append(text, strlen(text)); }
  bool Append(char c) { return Append(&c, 1); }
  bool Assign(const void *bytes, size_t length) {
    Bytes copy;
    if (!copy.Append(bytes, length)) return false;
    *this = std::move(copy);
    return true;
  }

  const char *c_str() const { return data_ != nullptr ? data_ : ""; }
  const unsigned char *bytes() const { return reinterpret_cast<const unsigned char *>(c_str()); }
  // For changing bytes in place; null while empty.
  char *data() { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  // Reserve(): room for `total` bytes, the NUL's included.
  bool Reserve(size_t total) {
    if (total <= capacity_) return true;
    size_t grown = capacity_ < 32 ? 32 : capacity_ * 2;
    if (grown < total) grown = total;
    char *bigger = static_cast<char *>(rt_realloc(data_, grown));
    if (bigger == nullptr) return false;
    data_ = bigger;
    capacity_ = grown;
    return true;
  }

  char *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// List: the runtime's non-throwing growable array.
template <typename T>
using List = rt::List<T>;

}  // namespace qw::registry

#endif  // PLATFORM_POSIX_REGISTRY_BUFFERS_H_
