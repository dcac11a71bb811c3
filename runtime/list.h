// A growable array that never throws: every block comes from the runtime's forwarders (so the allocation-failure
// walk of the tests reaches each one), and running out of memory is reported through the result.
#ifndef RUNTIME_LIST_H_
#define RUNTIME_LIST_H_

#include <stddef.h>

#include <new>
#include <type_traits>
#include <utility>

#include "runtime/memory.h"

namespace rt {

// List
//
// A growable array of T on the runtime heap, for types that move without throwing.  Push() reports running
// out of memory through its result and leaves the list as it was.
template <typename T>
class List {
 public:
  List() = default;
  ~List() {
    Clear();
    rt_free(items_);
  }
  List(List &&other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  List &operator=(List &&other) noexcept {
    if (this != &other) {
      Clear();
      rt_free(items_);
      items_ = std::exchange(other.items_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  List(const List &) = delete;
  List &operator=(const List &) = delete;

  // Push(): appends `item` (moved in); false when memory runs out, with the list unchanged and `item` kept.
  bool Push(T &&item) {
    static_assert(std::is_nothrow_move_constructible_v<T>);
    if (size_ == capacity_ && !Grow()) return false;
    ::new (static_cast<void *>(&items_[size_])) T(std::move(item));
    ++size_;
    return true;
  }
  bool Push(const T &item) requires std::is_trivially_copyable_v<T> {
    T copy = item;
    return Push(std::move(copy));
  }

  // Reserve(): room for `count` items in all, so that pushes up to that many cannot fail; false when memory
  // runs out.
  bool Reserve(size_t count) {
    while (capacity_ < count) {
      if (!Grow()) return false;
    }
    return true;
  }

  // Erase(): removes the item at `index`, moving the later ones down.
  void Erase(size_t index) {
    for (size_t i = index; i + 1 < size_; ++i) items_[i] = std::move(items_[i + 1]);
    items_[--size_].~T();
  }
  // Truncate(): drops the items from `size` on; Clear() drops them all.
  void Truncate(size_t size) {
    while (size_ > size) items_[--size_].~T();
  }
  void Clear() { Truncate(0); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T &operator[](size_t index) { return items_[index]; }
  const T &operator[](size_t index) const { return items_[index]; }
  T &back() { return items_[size_ - 1]; }
  T *begin() { return items_; }
  T *end() { return items_ + size_; }
  const T *begin() const { return items_; }
  const T *end() const { return items_ + size_; }

 private:
  bool Grow() {
    size_t grown = capacity_ == 0 ? 4 : capacity_ * 2;
    if (grown > static_cast<size_t>(-1) / sizeof(T)) return false;
    T *bigger = static_cast<T *>(rt_malloc(grown * sizeof(T)));
    if (bigger == nullptr) return false;
    for (size_t i = 0; i < size_; ++i) {
      ::new (static_cast<void *>(&bigger[i])) T(std::move(items_[i]));
      items_[i].~T();
    }
    rt_free(items_);
    items_ = bigger;
    capacity_ = grown;
    return true;
  }

  T *items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace rt

#endif  // RUNTIME_LIST_H_
