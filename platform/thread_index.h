// A module's dynamic thread-storage index, allocated by the first thread that needs it.
//
//   constinit qw::ThreadIndex names_index;
//   DWORD index = names_index.Get();  // TLS_OUT_OF_INDEXES when the process has none left.
//   if (index != TLS_OUT_OF_INDEXES) TlsSetValue(index, record);
#ifndef PLATFORM_THREAD_INDEX_H_
#define PLATFORM_THREAD_INDEX_H_

#include <atomic>

#include "platform/win32.h"

namespace qw {

class ThreadIndex {
 public:
  constexpr ThreadIndex() = default;
  ThreadIndex(const ThreadIndex &) = delete;
  ThreadIndex &operator=(const ThreadIndex &) = delete;

  // Get()
  //
  // The index, allocated with TlsAlloc on the first call; TLS_OUT_OF_INDEXES when none can be had (a later
  // call tries again).  Of two threads allocating at once, one keeps its index and the other gives its own
  // back.  The index lives as long as the module: a thread's slot may be in use until the process ends.
  DWORD Get() {
    DWORD index = index_.load(std::memory_order_acquire);
    if (index != TLS_OUT_OF_INDEXES) return index;
    DWORD made = TlsAlloc();
    if (made == TLS_OUT_OF_INDEXES) return TLS_OUT_OF_INDEXES;
    if (index_.compare_exchange_strong(index, made, std::memory_order_acq_rel)) return made;
    TlsFree(made);
    return index;
  }

  // Peek()
  //
  // The index if it has been allocated, else TLS_OUT_OF_INDEXES; never allocates.
  DWORD Peek() const { return index_.load(std::memory_order_acquire); }

 private:
  std::atomic<DWORD> index_{TLS_OUT_OF_INDEXES};
};

}  // namespace qw

#endif  // PLATFORM_THREAD_INDEX_H_
