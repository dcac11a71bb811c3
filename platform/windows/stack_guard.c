// The stack guard and the checked calls' failure end of every Windows module, in place of the compiler's
// support library, whose own start-up would take in a cryptography library of the system only to seed the
// guard.  Every module gets its own copy (static linking), and so a guard of its own.
//
// Code compiled with the stack protector keeps a copy of __stack_chk_guard between its locals and its return
// address and calls __stack_chk_fail when the copy has changed on the way out; the checked string calls of
// _FORTIFY_SOURCE (the support library's __memcpy_chk and the rest, linked statically) call __chk_fail when a
// write would pass the end of its buffer.  Either way memory is already damaged, so the process ends at once,
// the way the system's own buffer checks end it: no handler can catch that, and nothing more runs.
#ifndef _CRT_RAND_S
#define _CRT_RAND_S  // makes the C runtime declare rand_s; must come before any system header
#endif
#include <stdint.h>
#include <stdlib.h>
#include <windows.h>

// The guard's value until the module's start-up has drawn a random one.  Not zero, and with a zero byte, so that
// a run-away string copy cannot write it back.
uintptr_t __stack_chk_guard = (uintptr_t)0x00000aff0a0dff00ULL;

// Draws the guard while the module starts, before any of its own code runs (the C runtime's start-up calls
// the constructors first).  Compiled without a guard of its own: this function changes the value its own
// check would compare with.
__attribute__((constructor, no_stack_protector)) static void DrawStackGuard(void) {
  unsigned int high = 0, low = 0;
  // rand_s takes the system's cryptographic generator; when it cannot be had the fixed value stays, which
  // still stops the plain overruns.
  if (rand_s(&high) == 0 && rand_s(&low) == 0) {
    uintptr_t drawn = ((uintptr_t)high << 32 | low) & ~(uintptr_t)0xff;  // a zero low byte, as above
    if (drawn != 0) __stack_chk_guard = drawn;
  }
}

// FastFail()
//
// Ends the process with the system's fast-fail request (the interrupt the SDK's __fastfail intrinsic makes,
// which these headers do not declare): Windows raises a non-continuable STATUS_STACK_BUFFER_OVERRUN with `code`
// and reports it, without running any handler of the process.
__attribute__((noreturn, no_stack_protector)) static void FastFail(unsigned int code) {
  __asm__ volatile("int $0x29" : : "c"(code) : "memory");
  __builtin_unreachable();
}

__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail(void) {
  FastFail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE);
}

__attribute__((noreturn, no_stack_protector)) void __chk_fail(void) { FastFail(FAST_FAIL_RANGE_CHECK_FAILURE); }
