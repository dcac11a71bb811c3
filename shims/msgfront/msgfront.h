// The error-message entry points that msgfront exports, for programs and tests that call them.  faultlog,
// faultlog_va, set_faultlog_hook and reset_faultlog_hook have the declarations of contracts/faultlog.h and go
// to faultlog's functions of the same names; error_message is msgfront's own.
#ifndef SHIMS_MSGFRONT_MSGFRONT_H_
#define SHIMS_MSGFRONT_MSGFRONT_H_

#include <stdint.h>

extern "C" {

// error_message()
//
// The text of `code` from the message tables of the distribution's outside libraries, registered on the
// first call of the process; "Unknown error <code>" (the code as a signed 32-bit number) when no table holds
// it.  Never null.  The text lies in a static buffer of the calling thread that the thread's next call
// overwrites, and stays readable after the thread ends; callers never release it.  A process's first 64
// threads each get a buffer of their own; later ones share one, whose text the next call of any of them
// overwrites.  Texts are cut to 1023 characters.  Nothing is allocated.
const char *error_message(int32_t code) noexcept;

// add_error_table(), remove_error_table()
//
// Accept a table of the caller's own and change nothing: its codes are not looked up.  Return 0.
int add_error_table(void) noexcept;
int remove_error_table(void) noexcept;

}  // extern "C"

#endif  // SHIMS_MSGFRONT_MSGFRONT_H_
