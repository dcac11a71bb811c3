// The option library: a table-driven command-line parser, the usage text and manual-page skeleton printed from
// the same table, and the program-identity, diagnostic and version routines a command-line program uses around
// its own work.
#ifndef TOOL_OPTIONS_OPTIONS_H_
#define TOOL_OPTIONS_OPTIONS_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {

// What an option carries and how its target is written.  The codes are fixed: tables are written against them.
enum option_kind : int32_t {
  OPT_INTEGER = 0,        // int32_t; a value: "-n 5", "-n5", "--n=5"
  OPT_STRING = 1,         // char *; a value, pointing into the argument vector
  OPT_FLAG = 2,           // int32_t; 1 when given, 0 when negated ("--no-name")
  OPT_NEGATIVE_FLAG = 3,  // int32_t; 0 through its letter; by name as OPT_FLAG; listed as "--no-name"
  OPT_STRING_LIST = 4,    // option_string_list; each occurrence appends its value
  OPT_DOUBLE = 5,         // double; a value
  OPT_COLLECT = 6,        // option_collect; a callback takes the option over
  OPT_COUNTER = 7,        // int32_t; +1 per occurrence, or + the number after "=" in the long form
};

// One option.  The caller owns the table (usually static); the parser never changes it.  An option has a name,
// a letter or both; when two records carry the same letter the first one wins.
struct option_spec {
  const char *name;       // long name, matched after "--"; may be null
  char letter;            // short letter, matched after "-"; 0 for none
  option_kind kind;
  void *target;           // the variable the option sets; its type follows from `kind`
  const char *help_text;  // one line for the usage listing; null keeps the option out of the listing
  const char *arg_label;  // word shown for the argument in place of the kind's default word; may be null
};

// The target of an OPT_STRING_LIST option; the caller initialises it to {0, nullptr} and releases the item
// array with option_free_string_list.  The texts point into the argument vector.
struct option_string_list {
  int32_t count;
  char **items;
};

// The callback of an OPT_COLLECT option.  `short_form` is 1 when the option was reached through its letter;
// `index` points at the parser's current argument index, which the callback may advance to consume following
// arguments; `position` points at the letter's position within the argument (through a letter) or at the
// offset of the name (2, through the name).  Through a letter, setting *position to a later position of the
// argument makes the parser go on after it, and setting it to -1 (or the last position) ends the argument.
// Returns 0 for success.
typedef int32_t (*option_collect_fn)(int32_t short_form, int32_t argc, char **argv, int32_t *index,
                                     int32_t *position, void *data);

struct option_collect {
  option_collect_fn callback;
  void *data;  // passed to the callback unchanged
};

// Results of option_parse besides 0.
enum : int32_t {
  OPT_ERR_UNMATCHED = 1,      // unknown letter or name, ambiguous prefix, long option needing "=value" without it
  OPT_ERR_BAD_VALUE = 2,      // not a number (or out of range), callback failure through a letter, bad kind
  OPT_ERR_MISSING_VALUE = 3,  // a letter that needs a value ends the command line
  OPT_ERR_NO_MEMORY = 12,     // a string list cannot grow (the list is emptied)
};

// option_parse()
//
// Parses argv[*index + 1] onwards (argv[argc] is null, as the program entry receives it) and stores every
// option's value into its target.  Returns 0 with *index at the first operand, at argc when none is left, or
// just past "--"; otherwise one of the OPT_ERR_ codes, or a collect callback's own non-zero result when it was
// reached through its name, with *index at the argument that failed.  Values stored before a failure stay.
// A record whose kind is outside the table aborts the process when it is reached through its name.
int32_t option_parse(const option_spec *table, size_t count, int32_t argc, char **argv, int32_t *index) noexcept;

// option_free_string_list()
//
// Releases the item array of `list` with rt_free; the texts belong to the argument vector and stay.  The list
// must not be used afterwards.
void option_free_string_list(option_string_list *list) noexcept;

// Translates a text for display; returns the text to show (which the caller keeps).
typedef const char *(*option_translate_fn)(const char *text);

// usage_print(), usage_print_translated()
//
// Write the usage text for `table` to standard error: a synopsis wrapped to the terminal width (80 when it
// cannot be found) under "<usage_word>: <program>", followed by `extra` (the operands; null for none), then one
// aligned line per option that has a help text.  When the environment variable GETARGMANDOC exists, a manual
// page skeleton in mdoc is written to standard output instead.  A null program name means program_name_get();
// a null `translate` shows texts unchanged.  usage_print uses the word "Usage" and no translation.
void usage_print(const option_spec *table, size_t count, const char *program, const char *extra) noexcept;
void usage_print_translated(const option_spec *table, size_t count, const char *usage_word, const char *program,
                            const char *extra, option_translate_fn translate) noexcept;

// terminal_size()
//
// Stores the visible size of the console behind descriptor `fd` into *lines and *columns (each may be null),
// or, when it is not a console, the values of the environment variables LINES and COLUMNS.  Returns 0, or -1
// when a size that was asked for is not known.
int32_t terminal_size(int fd, int32_t *lines, int32_t *columns) noexcept;

// program_name_set(), program_name_get()
//
// Records the program name from the first element of the argument vector: its base name after the last "/" or
// "\", in lower case, without a final ".exe".  A null text records nothing.  The name lives until the process
// ends.  program_name_get returns it, or null when none was recorded.
void program_name_set(const char *argv0) noexcept;
const char *program_name_get(void) noexcept;

// write_message_v()
//
// Writes one line on standard error: the program name, the formatted text (when `format` is not null) and,
// when `with_error_text` is non-zero, the C library's message for the error number as it was on entry, each
// separated by ": ".
void write_message_v(int32_t with_error_text, const char *format, va_list args) noexcept;

// exit_message_v(), exit_message()
//
// Write the line of write_message_v without the error text and end the process with `status`.
[[noreturn]] void exit_message_v(int32_t status, const char *format, va_list args) noexcept;
[[noreturn, gnu::format(printf, 2, 3)]] void exit_message(int32_t status, const char *format, ...) noexcept;

// show_version()
//
// Writes the version banner on standard error: "<name> (<package version>)", the notice line and the address
// for bug reports.  A null name means program_name_get().
void show_version(const char *program) noexcept;

}  // extern "C"

#endif  // TOOL_OPTIONS_OPTIONS_H_
