// The credential-cache names of each thread: the name it set with gss_krb5_ccache_name and the copy of the
// one before, handed back to it.  Kept through a dynamic thread-storage index, in records that a thread's end
// hands on to later threads.
#ifndef OUTSIDE_SECMECH_INTERNAL_THREAD_NAMES_H_
#define OUTSIDE_SECMECH_INTERNAL_THREAD_NAMES_H_

#include <stddef.h>

namespace secmech {

constexpr size_t kCacheNameSize = 1024;

struct ThreadNames {
  bool is_set;                    // Whether `current` holds a name the thread set.
  char current[kCacheNameSize];   // The thread's name, when `is_set`.
  char previous[kCacheNameSize];  // The text last handed back to the thread; valid until its next call.
};

// OwnThreadNames()
//
// The calling thread's names; on its first call a record with no name set, taken from those that ended
// threads left or newly allocated.  Null when neither memory nor thread storage can be had; then nothing has
// changed.  The record stays the thread's until ReleaseThreadNames runs on it.
ThreadNames *OwnThreadNames();

// ReleaseThreadNames()
//
// Called on a thread's way out: its record, if it has one, becomes free for a later thread.  Records are
// never given back to the heap while the module is loaded, so no other thread can lose one it is using.
void ReleaseThreadNames();

}  // namespace secmech

#endif  // OUTSIDE_SECMECH_INTERNAL_THREAD_NAMES_H_
