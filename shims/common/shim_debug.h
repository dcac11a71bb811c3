// Notices for a developer from the compatibility libraries: printf-style text written to an attached debugger
// only, never to the calling program.  Each of the three libraries carries its own copy of this unit.
#ifndef SHIMS_COMMON_SHIM_DEBUG_H_
#define SHIMS_COMMON_SHIM_DEBUG_H_

// shim_debug_print()
//
// Sends the formatted text, then a separate "\n", to the debugger when one is attached.  Without a debugger
// it returns after one query of the operating system, without looking at `format` or formatting anything.
// When the text cannot be formatted (out of memory) nothing is sent.  Returns nothing and never changes what
// the caller does.
void shim_debug_print(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// shim_not_implemented()
//
// The notice of an entry point that has no counterpart here: "Wendlow: function <name> not implemented",
// where `name` is the exported name of the caller.
void shim_not_implemented(const char *name) noexcept;

#endif  // SHIMS_COMMON_SHIM_DEBUG_H_
