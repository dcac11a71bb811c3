// The usage text and the manual-page skeleton, both printed from the option table that drives the parser.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "runtime/format.h"
#include "runtime/memory.h"
#include "tool/options/internal/options_internal.h"
#include "tool/options/options.h"

namespace {

// Every synopsis item and argument text is assembled in a buffer of this size and cut to fit it.
constexpr size_t kPieceSize = 128;

// What stands for the program name when neither the caller nor the identity routines know one.
constexpr const char kUnknownProgram[] = "unknown";

bool IsFlag(option_kind kind) { return kind == OPT_FLAG || kind == OPT_NEGATIVE_FLAG; }

const char *Identity(const char *text) { return text; }

// Print()
//
// fprintf that returns the number of characters written, 0 when the write failed, so that the column count
// never goes backwards.
[[gnu::format(printf, 2, 3)]] int Print(FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int written = vfprintf(stream, format, args);
  va_end(args);
  return written > 0 ? written : 0;
}

// Usage text ----------------------------------------------------------------------------------------------------

// Synopsis: the header and the items, wrapped at the terminal width.
class Synopsis {
 public:
  // The starting column is the printed length of the header, so the first item is measured against
  // what already stands on the line.
  Synopsis(int width, int column) : width_(width), column_(column) {}

  // Add()
  //
  // Writes " item", first starting a new line (indented by two) when it would pass the last column.
  void Add(const char *item) {
    int length = static_cast<int>(strlen(item));
    // The 1 is the space before the item, and an item may end exactly at the width: at width 40
    // and column 31, "[--help]" gives 31 + 8 + 1 = 40 and stays. An item wider than a whole line
    // gets one line break and then runs over.
    if (column_ + length + 1 > width_) {
      fputs("\n  ", stderr);
      // Counts the two spaces just written; the item brings its own, so continuation lines start
      // with three.
      column_ = 2;
    }
    column_ += Print(stderr, " %s", item);
  }

 private:
  int width_;
  int column_;
};

// EntryWidth()
//
// The width of an option's entry in the listing: "-c cache", ", ", "--cache=cache".
int EntryWidth(const option_spec &option, option_translate_fn translate) {
  char text[kPieceSize];
  int width = 0;
  if (option.letter != 0) width += 2 + option_arg_text(text, sizeof(text), 0, 0, &option, translate);
  if (option.name != nullptr) {
    // For "cache" with letter c and label "cache", 2 + 6 for "-c cache", 2 + 5 + 6 for
    // "--cache=cache" and 2 for the comma and space make 23. The sum has to agree with the pieces
    // PrintUsage() prints, or the help texts lose their alignment.
    width += 2 + (option.kind == OPT_NEGATIVE_FLAG ? 3 : 0) + static_cast<int>(strlen(option.name)) +
             option_arg_text(text, sizeof(text), 0, 1, &option, translate);
  }
  if (option.letter != 0 && option.name != nullptr) width += 2;
  return width;
}

// Walks the table three times: to gather the flag letters into one cluster, to add the other items
// while finding the widest entry, and to print the listing padded to that width. The listing comes
// last because its column is known only once every entry has been measured. `translate` must not
// be null here; usage_print_translated() sees to that.
void PrintUsage(const option_spec *table, size_t count, const char *usage_word, const char *program,
                const char *extra, option_translate_fn translate) {
  int32_t width = 0;
  // Asks for the width alone, so that an unknown number of lines does not make the call fail.
  if (terminal_size(2, nullptr, &width) == -1) width = 80;

  Synopsis synopsis(width, Print(stderr, "%s: %s", usage_word, program));
  char item[kPieceSize];
  char text[kPieceSize];

  rt_strlcpy(item, "[-", sizeof(item));
  bool any_flag_letter = false;
  for (size_t r = 0; r < count; ++r) {
    if (table[r].letter != 0 && IsFlag(table[r].kind)) {
      char letter[2] = {table[r].letter, '\0'};
      rt_strlcat(item, letter, sizeof(item));
      any_flag_letter = true;
    }
  }
  rt_strlcat(item, "]", sizeof(item));
  // Without any flag letter the item would be a bare "[-]".
  if (any_flag_letter) synopsis.Add(item);

  int column_width = 0;
  for (size_t r = 0; r < count; ++r) {
    const option_spec &option = table[r];
    if (option.name != nullptr) {
      rt_strlcpy(item, "[--", sizeof(item));
      if (option.kind == OPT_NEGATIVE_FLAG) rt_strlcat(item, "no-", sizeof(item));
      rt_strlcat(item, option.name, sizeof(item));
      option_arg_text(text, sizeof(text), 0, 1, &option, translate);
      rt_strlcat(item, text, sizeof(item));
      rt_strlcat(item, "]", sizeof(item));
      if (option.kind == OPT_STRING_LIST) rt_strlcat(item, "...", sizeof(item));
      synopsis.Add(item);
    }
    // Flag letters already stand in the cluster. A counter is not a flag to IsFlag(), so its
    // letter gets an item of its own, such as "[-v]".
    if (option.letter != 0 && !IsFlag(option.kind)) {
      rt_snprintf(item, sizeof(item), "[-%c", option.letter);
      option_arg_text(text, sizeof(text), 0, 0, &option, translate);
      rt_strlcat(item, text, sizeof(item));
      rt_strlcat(item, "]", sizeof(item));
      if (option.kind == OPT_STRING_LIST) rt_strlcat(item, "...", sizeof(item));
      synopsis.Add(item);
    }
    // Options without a help text are measured too, so they can widen the column although the
    // listing skips them.
    int entry = EntryWidth(option, translate);
    if (entry > column_width) column_width = entry;
  }

  // The operands, wrapped like the options; an empty text still leaves its one space before the line end.
  if (extra != nullptr) synopsis.Add(extra);
  fputs("\n", stderr);

  for (size_t r = 0; r < count; ++r) {
    const option_spec &option = table[r];
    if (option.help_text == nullptr) continue;
    // Counts the characters really printed, which are fewer than EntryWidth() reported when an
    // argument text was cut.
    int written = 0;
    if (option.letter != 0) {
      option_arg_text(text, sizeof(text), 0, 0, &option, translate);
      written += Print(stderr, "-%c%s", option.letter, text);
    }
    if (option.letter != 0 && option.name != nullptr) written += Print(stderr, ", ");
    if (option.name != nullptr) {
      option_arg_text(text, sizeof(text), 0, 1, &option, translate);
      written += Print(stderr, "--%s%s%s", option.kind == OPT_NEGATIVE_FLAG ? "no-" : "", option.name, text);
    }
    // At least one space, so that a help text never runs into an entry wider than the computed column.
    int fill = column_width + 1 - written;
    Print(stderr, "%*s%s\n", fill > 1 ? fill : 1, "", translate(option.help_text));
  }
}

// Manual page ---------------------------------------------------------------------------------------------------

// Today's date as "December 18, 2026", the day padded with a space to two characters.  The month comes from
// strftime; the day is formatted here, because not every C runtime's strftime knows "%e".
void FormatDate(char *buffer, size_t size) {
  time_t now = time(nullptr);
  const struct tm *local = localtime(&now);
  // When the time cannot be converted the string stays empty and the page gets a ".Dd" line
  // without a date.
  buffer[0] = '\0';
  if (local == nullptr) return;
  char month[32];
  if (strftime(month, sizeof(month), "%B", local) == 0) month[0] = '\0';
  // tm_year counts from 1900, so 126 prints as 2026, and day 5 becomes " 5".
  rt_snprintf(buffer, size, "%s %2d, %d", month, local->tm_mday, local->tm_year + 1900);
}

// Writes an mdoc skeleton to standard output, walking the table once for the synopsis and once for
// the description. Arguments come from option_arg_text() in its manual-page form.
void PrintManualPage(const option_spec *table, size_t count, const char *program, const char *extra,
                     option_translate_fn translate) {
  char text[kPieceSize];
  char date[64];
  char title[64];

  FILE *out = stdout;
  fputs(".\\\" Things to fix:\n", out);
  fputs(".\\\"   * correct section, and operating system\n", out);
  fputs(".\\\"   * remove Op from mandatory flags\n", out);
  fputs(".\\\"   * use better macros for arguments (like .Pa for files)\n", out);
  fputs(".\\\"\n", out);
  FormatDate(date, sizeof(date));
  fprintf(out, ".Dd %s\n", date);

  const char *slash = strrchr(program, '/');
  const char *base = slash != nullptr ? slash + 1 : program;
  // The title is cut to 63 characters and put in capitals, ASCII letters only; .Nm below prints
  // the base name uncut and unchanged.
  rt_strlcpy(title, base, sizeof(title));
  for (char *c = title; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  fprintf(out, ".Dt %s SECTION\n", title);
  fputs(".Os OPERATING_SYSTEM\n", out);
  fputs(".Sh NAME\n", out);
  fprintf(out, ".Nm %s\n", base);
  fputs(".Nd in search of a description\n", out);
  fputs(".Sh SYNOPSIS\n", out);
  fputs(".Nm\n", out);

  for (size_t r = 0; r < count; ++r) {
    const option_spec &option = table[r];
    const char *no = option.kind == OPT_NEGATIVE_FLAG ? "no-" : "";
    // A flag, or an option with a single form, fits on one .Op line. An option with both forms and
    // another kind needs the .Oo to .Oc block, with Xo and Xc carrying the second form across
    // lines. Negative flags always come this way, so the block needs no "no-".
    if (IsFlag(option.kind) || option.letter == 0 || option.name == nullptr) {
      fputs(".Op ", out);
      if (option.letter != 0) {
        option_arg_text(text, sizeof(text), 1, 0, &option, translate);
        fprintf(out, "Fl %c%s", option.letter, text);
        if (option.name != nullptr) fputs(" | ", out);
      }
      if (option.name != nullptr) {
        option_arg_text(text, sizeof(text), 1, 1, &option, translate);
        fprintf(out, "Fl Fl %s%s%s", no, option.name, text);
      }
      fputs("\n", out);
    } else {
      option_arg_text(text, sizeof(text), 1, 0, &option, translate);
      fprintf(out, ".Oo Fl %c%s \\*(Ba Xo\n", option.letter, text);
      option_arg_text(text, sizeof(text), 1, 1, &option, translate);
      fprintf(out, ".Fl Fl %s%s\n.Xc\n.Oc\n", option.name, text);
    }
  }
  // Unlike the usage text, an empty operand text leaves no trace here.
  if (extra != nullptr && extra[0] != '\0') fprintf(out, ".Ar %s\n", extra);

  fputs(".Sh DESCRIPTION\n", out);
  fputs("Supported options:\n", out);
  fputs(".Bl -tag -width Ds\n", out);
  for (size_t r = 0; r < count; ++r) {
    const option_spec &option = table[r];
    fputs(".It Xo\n", out);
    if (option.letter != 0) {
      option_arg_text(text, sizeof(text), 1, 0, &option, translate);
      // The comma is a separate word because mdoc treats it as punctuation only when it stands
      // alone.
      fprintf(out, ".Fl %c%s%s\n", option.letter, text, option.name != nullptr ? " ," : "");
    }
    if (option.name != nullptr) {
      option_arg_text(text, sizeof(text), 1, 1, &option, translate);
      fprintf(out, ".Fl Fl %s%s%s\n", option.kind == OPT_NEGATIVE_FLAG ? "no-" : "", option.name, text);
    }
    fputs(".Xc\n", out);
    // Printed without translation, unlike the argument labels; an option without help text still
    // keeps its .It entry.
    if (option.help_text != nullptr) fprintf(out, "%s\n", option.help_text);
  }
  fputs(".El\n", out);
  static constexpr const char *kLaterSections[] = {"ENVIRONMENT", "FILES",     "EXAMPLES", "DIAGNOSTICS", "SEE ALSO",
                                                   "STANDARDS",   "HISTORY",   "AUTHORS",  "BUGS"};
  for (const char *section : kLaterSections) fprintf(out, ".\\\".Sh %s\n", section);
  fflush(out);
}

}  // namespace

extern "C" {

int32_t option_arg_text(char *buffer, size_t size, int32_t manual_page, int32_t long_form, const option_spec *option,
                        option_translate_fn translate) noexcept {
  // The appends below need a terminated string to start from, and the early return must leave an
  // empty text.
  if (size > 0) buffer[0] = '\0';
  // Flags take no argument even when they carry a label. A counter shows one only in its long
  // form: "--verbose=integer" but "-v".
  if (IsFlag(option->kind) || (option->kind == OPT_COUNTER && !long_form)) return 0;

  if (manual_page) {
    // Ns keeps mdoc from putting a space between the equals sign and the argument.
    if (long_form) rt_strlcat(buffer, "= Ns", size);
    rt_strlcat(buffer, " Ar ", size);
  } else {
    rt_strlcat(buffer, long_form ? "=" : " ", size);
  }

  const char *word;
  // A label takes precedence over the kind's default word, and only labels are translated.
  if (option->arg_label != nullptr) {
    word = translate != nullptr ? translate(option->arg_label) : option->arg_label;
  } else {
    switch (option->kind) {
      case OPT_INTEGER:
      case OPT_COUNTER:
        word = "integer";
        break;
      case OPT_STRING:
        word = "string";
        break;
      case OPT_STRING_LIST:
        word = "strings";
        break;
      case OPT_DOUBLE:
        word = "float";
        break;
      default:
        word = "<undefined>";
        break;
    }
  }
  rt_strlcat(buffer, word, size);
  // The full word plus one for "=" or the space, even when the buffer cut the text or the
  // manual-page form wrote more. "abcdefgh" in a buffer of 6 leaves "=abcd" and returns 9.
  return static_cast<int32_t>(strlen(word)) + 1;
}

void usage_print(const option_spec *table, size_t count, const char *program, const char *extra) noexcept {
  usage_print_translated(table, count, "Usage", program, extra, nullptr);
}

void usage_print_translated(const option_spec *table, size_t count, const char *usage_word, const char *program,
                            const char *extra, option_translate_fn translate) noexcept {
  // The caller's name comes first, then the recorded one, then the fixed word.
  if (program == nullptr) program = program_name_get();
  if (program == nullptr) program = kUnknownProgram;
  if (translate == nullptr) translate = Identity;
  // The variable's presence decides, whatever its value; the manual page makes no use of
  // usage_word.
  if (getenv("GETARGMANDOC") != nullptr) {
    PrintManualPage(table, count, program, extra, translate);
  } else {
    PrintUsage(table, count, usage_word, program, extra, translate);
  }
}

}  // extern "C"
