// A test-only stand-in for the core library's seven table registrations, loaded as quenwick by msgfront's
// once test.  Each registration records its call, waits a few milliseconds (so that callers on other threads
// pile up behind the first one) and appends a table of its own to the list it is given:
//
//   registration i (0 for dercodec ... 6 for certlib) holds the codes kDoubleTableBase + 0x100 * i and the
//   next one, with the texts "<function name> 0" and "<function name> 1".
//
// secmech's registration is the recording double's, which records its call and adds nothing.
#ifndef SHIMS_MSGFRONT_TESTING_TABLES_DOUBLE_H_
#define SHIMS_MSGFRONT_TESTING_TABLES_DOUBLE_H_

#include <stddef.h>
#include <stdint.h>

inline constexpr int32_t kDoubleTableBase = 0x51000000;

extern "C" {

// tables_double_started(), tables_double_finished()
//
// How many registrations have begun, and how many have returned.
size_t tables_double_started(void) noexcept;
size_t tables_double_finished(void) noexcept;

// tables_double_get()
//
// The function name of registration call `index` (0 for the first) and how many calls the secmech double had
// recorded when it began; 0 when there is no such call.
int tables_double_get(size_t index, const char **name, size_t *secmech_calls_before) noexcept;

}  // extern "C"

#endif  // SHIMS_MSGFRONT_TESTING_TABLES_DOUBLE_H_
