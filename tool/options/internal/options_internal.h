// Pieces of the option library that only the library and its tests use.
#ifndef TOOL_OPTIONS_INTERNAL_OPTIONS_INTERNAL_H_
#define TOOL_OPTIONS_INTERNAL_OPTIONS_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include "tool/options/options.h"

extern "C" {

// random_init(), random_next()
//
// The random source behind the flag value "maybe".  random_init decides once per parse whether the system's
// secure generator may be used and seeds the standard generator with the time; random_next returns a number of
// which callers use only the lowest bit.
void random_init(void) noexcept;
int random_next(void) noexcept;

// option_arg_text()
//
// Writes the argument part of `option` into `buffer` (cut to size - 1 characters): for the usage text "=word"
// in the long form and " word" in the short form, for the manual page "= Ns Ar word" and " Ar word".  The word
// is the translated arg_label, or the kind's default word.  Flags, and counters in the short form, have no
// argument: the buffer is left empty and the result is 0.  Otherwise returns the length of the word plus 1.
int32_t option_arg_text(char *buffer, size_t size, int32_t manual_page, int32_t long_form, const option_spec *option,
                        option_translate_fn translate) noexcept;

// show_version_of()
//
// show_version with the package version text given; an empty text is shown as "no version information".
void show_version_of(const char *program, const char *package_version) noexcept;

// The package version text ("Quenwick 1.6.3") and the embedded build identification text.
extern const char option_package_version[];
extern const char option_build_identification[];

}  // extern "C"

#endif  // TOOL_OPTIONS_INTERNAL_OPTIONS_INTERNAL_H_
