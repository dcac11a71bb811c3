// The recording double of secmech, for tests only.
//
// What it is.  A shared library with every export of secmech under the same names (and, on Windows, the same
// ordinals), built as secmech.dll into build/<preset>/bin/recording/ on Windows and as libsecmech.so (soname
// libsecmech.so, version node SECMECH_1) into build/<preset>/lib/recording/ on Linux.  A module bound to
// secmech (mechfront, for one) that is loaded beside it binds to the double instead, and every call that
// reaches secmech is recorded in memory.  Three extra exports read the record: secmech_recording_count,
// secmech_recording_get and secmech_recording_clear.
//
// What it does per call.  Each entry point stores one secmech_recorded_call: its name, each argument as it
// arrived (an address as its value, an integer converted to 64 bits, signed ones sign-extended; see
// secmech_recording_word), and what it answered.  It reads no argument and writes through none, with three
// exceptions:
//   - minor_status, when not null, receives 0x3C000000 + the call's sequence number (so minor_status must be
//     null or a real variable, never a made-up address);
//   - gss_import_name copies *input_name_buffer (when not null) into `buffer`, so a test sees the length and
//     value that reached secmech even when the descriptor was the caller's temporary;
//   - gss_oid_equal compares its two identifiers by value, as secmech does, and answers that (mechfront's
//     gss_import_name depends on it).
// Every other entry point answers 0x5E000000 + the call's sequence number (1 for the first recorded call), so
// a test can tell that a result came back unchanged.  initialize_secctx_error_table_r records its list and
// adds nothing to it.  The record holds the first 1024 calls; the count goes on counting after that.
//
// How a test uses it.  Declare the test in CMake with
//
//   secmech_recording_test(NAME mechfront_forward_test SOURCES mechfront_forward_test.cc MODULES mechfront
//                          [LINKS ...])
//
// (defined in outside/secmech/recording/CMakeLists.txt).  It builds a qw_test that links the MODULES first,
// then the double, and arranges for the double to be the secmech that is loaded: on Windows the test program
// and copies of the MODULES go into bin/recording/ beside the double, whose folder the loader searches first;
// on Linux the program's run path names lib/recording/ before lib/, and since the program itself needs
// libsecmech.so it is loaded before any module asks for it.  Then, in the test:
//
//   secmech_recording_clear();
//   OM_uint32 minor = 0;
//   OM_uint32 major = gss_wrap(&minor, context, 1, 0, &in, &conf, &out);   // mechfront's export
//   secmech_recorded_call call;
//   ASSERT_EQ(secmech_recording_count(), 1u);
//   ASSERT_TRUE(secmech_recording_get(0, &call));
//   EXPECT_STREQ(call.name, "gss_wrap");
//   EXPECT_EQ(call.arguments[1], secmech_recording_word(context));
//   EXPECT_EQ(major, call.result);
//   EXPECT_EQ(minor, call.minor);
#ifndef OUTSIDE_SECMECH_RECORDING_RECORDING_H_
#define OUTSIDE_SECMECH_RECORDING_RECORDING_H_

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "contracts/secmech.h"

// One recorded call.
struct secmech_recorded_call {
  char name[48];            // the entry point, e.g. "gss_import_name"
  uint32_t sequence;        // 1 for the first call recorded since the start or the last clear
  uint32_t argument_count;  // number of arguments, minor_status included
  uint64_t arguments[16];   // the arguments in order, as secmech_recording_word gives them
  uint64_t result;          // what the entry point returned (0 for initialize_secctx_error_table_r)
  int minor_written;        // 1 when *minor_status was written
  OM_uint32 minor;          // the value written there
  int has_buffer;           // gss_import_name: 1 when input_name_buffer was not null
  gss_buffer_desc buffer;   // gss_import_name: the descriptor's fields as they arrived
};

extern "C" {

// secmech_recording_count()
//
// The number of calls since the library was loaded or last cleared, including ones beyond the record's room.
size_t secmech_recording_count(void) noexcept;

// secmech_recording_get()
//
// Copies call `index` (0 for the first) into *call and returns 1, or returns 0 when there is no such record.
int secmech_recording_get(size_t index, struct secmech_recorded_call *call) noexcept;

// secmech_recording_clear()
//
// Forgets every recorded call and restarts the sequence numbers at 1.
void secmech_recording_clear(void) noexcept;

}  // extern "C"

// secmech_recording_word()
//
// An argument as the double records it: an address as its value, an integer or enumeration converted to 64
// bits (sign-extended when signed).
template <typename T>
uint64_t secmech_recording_word(T value) {
  if constexpr (std::is_null_pointer_v<T>) {
    return 0;
  } else if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(value));
  } else {
    return static_cast<uint64_t>(value);
  }
}

#endif  // OUTSIDE_SECMECH_RECORDING_RECORDING_H_
