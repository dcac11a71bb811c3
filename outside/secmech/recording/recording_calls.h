// What tests of modules bound to the recording double share: made-up arguments a test can recognise in the
// record, and the record read back in call order.
#ifndef OUTSIDE_SECMECH_RECORDING_RECORDING_CALLS_H_
#define OUTSIDE_SECMECH_RECORDING_RECORDING_CALLS_H_

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <type_traits>
#include <vector>

#include "outside/secmech/recording/recording.h"

namespace secmech_recording_calls {

// A made-up argument: converts to whatever parameter type it is passed as, carrying `value`.
struct Fake {
  uintptr_t value;
  template <typename T>
  operator T() const {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<T>(value);
    } else {
      return static_cast<T>(value);
    }
  }
};

// F()
//
// The n-th made-up argument; distinct n give distinct values.
inline Fake F(int n) { return Fake{static_cast<uintptr_t>(0x1000 + n)}; }

// Calls()
//
// Every call the double has recorded since the last secmech_recording_clear, in call order.
inline std::vector<secmech_recorded_call> Calls() {
  std::vector<secmech_recorded_call> calls(secmech_recording_count());
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(secmech_recording_get(i, &calls[i]));
  return calls;
}

}  // namespace secmech_recording_calls

#endif  // OUTSIDE_SECMECH_RECORDING_RECORDING_CALLS_H_
