// The usage text and manual page, exactly as written, at the widths that matter.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "gtest/gtest.h"
#include "tool/options/internal/options_internal.h"
#include "tool/options/options.h"

namespace {

// Each test runs in its own process, so the environment may be changed freely.
void SetEnvironment(const char *assignment) {
  // putenv() keeps the pointer itself, so each string must outlive the call and stay unmoved and
  // unchanged. The array has a slot for each of at most eight calls per process, and no slot is
  // used twice.
  static std::string kept[8];
  static int used = 0;
  kept[used] = assignment;
  putenv(kept[used++].data());
}

// Returns what was written to standard error and expects standard output to stay empty.
// GETARGMANDOC must not be set, or the manual page is printed instead.
std::string UsageOf(const option_spec *table, size_t count, const char *program, const char *extra) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  usage_print(table, count, program, extra);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  return err;
}

// The counterpart for the manual page, which goes to standard output. The variable it sets stays
// set for the rest of the process.
std::string ManualPageOf(const option_spec *table, size_t count, const char *program, const char *extra) {
  SetEnvironment("GETARGMANDOC=1");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  usage_print(table, count, program, extra);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "");
  return out;
}

// Printing never reads through the value pointers, so integers serve even for the string options.
int32_t credential_principal_v = 0, cache_v = 0, all_v = 0, delete_v4_v = 1, version_v = 0, help_v = 0;
// The rows cover a long name alone, both forms with an argument, both forms of a flag, a negated
// flag, and two options without help text, which appear in the synopsis but not in the listing.
const option_spec kToolTable[] = {
    {"credential", 0, OPT_STRING, &credential_principal_v, "remove one credential", "principal"},
    {"cache", 'c', OPT_STRING, &cache_v, "cache to destroy", "cache"},
    {"all", 'A', OPT_FLAG, &all_v, "destroy all caches", nullptr},
    {"delete-v4", 0, OPT_NEGATIVE_FLAG, &delete_v4_v, "do not destroy v4 tickets", nullptr},
    {"version", 0, OPT_FLAG, &version_v, nullptr, nullptr},
    {"help", 'h', OPT_FLAG, &help_v, nullptr, nullptr},
};

// The same at every terminal width, since only the synopsis wraps. The widest entry, "-c cache,
// --cache=cache", has 23 characters, so all help texts start after 24.
constexpr const char kToolListing[] =
    "--credential=principal  remove one credential\n"
    "-c cache, --cache=cache cache to destroy\n"
    "-A, --all               destroy all caches\n"
    "--no-delete-v4          do not destroy v4 tickets\n";

// The header and the items up to "[-c cache]" take 74 columns; " [--all]" would make 82, so it
// opens the second line. The empty extra text leaves the space before the line end.
TEST(UsagePrintTest, ToolTableAtEightyColumns) {
  SetEnvironment("COLUMNS=80");
  EXPECT_EQ(UsageOf(kToolTable, 6, "credsweep", ""),
            std::string("Usage: credsweep [-Ah] [--credential=principal] [--cache=cache] [-c cache]\n"
                        "   [--all] [--no-delete-v4] [--version] [--help] \n") +
                kToolListing);
}

// On the fourth line " [--help]" ends exactly at column 40 and stays. The empty extra text still
// needs one column for its space, which would be the 41st, so it gets a line of its own.
TEST(UsagePrintTest, ToolTableAtFortyColumnsFillsTheLastColumnAndWrapsTheExtraText) {
  SetEnvironment("COLUMNS=40");
  EXPECT_EQ(UsageOf(kToolTable, 6, "credsweep", ""),
            std::string("Usage: credsweep [-Ah]\n"
                        "   [--credential=principal]\n"
                        "   [--cache=cache] [-c cache] [--all]\n"
                        "   [--no-delete-v4] [--version] [--help]\n"
                        "   \n") +
                kToolListing);
}

// Covers the fallback in PrintUsage(), which needs terminal_size() to fail; the test is skipped or
// stops when the surroundings supply a width.
TEST(UsagePrintTest, WidthIsEightyWithoutConsoleOrColumns) {
  if (getenv("COLUMNS") != nullptr) GTEST_SKIP() << "COLUMNS is set in the test environment";
  int32_t columns = 0;
  ASSERT_EQ(terminal_size(2, nullptr, &columns), -1) << "standard error is a console";
  std::string text = UsageOf(kToolTable, 6, "credsweep", "");
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Usage: credsweep [-Ah] [--credential=principal] [--cache=cache] [-c cache]");
}

// A null program name makes the usage text ask for the recorded one, which is expected back as
// "credsweep", without directory and suffix and in lower case.
TEST(UsagePrintTest, RecordedProgramNameStandsInForAbsentOne) {
  SetEnvironment("COLUMNS=80");
  program_name_set("C:\\Tools\\CredSweep.EXE");
  std::string text = UsageOf(kToolTable, 6, nullptr, nullptr);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "Usage: credsweep [-Ah] [--credential=principal] [--cache=cache] [-c cache]\n");
  // Without extra text the synopsis ends without the trailing space.
  EXPECT_NE(text.find("[--help]\n--credential"), std::string::npos) << text;
}

// terminal_size() has to succeed here with a width of 0; a failure would give 80 columns and a
// single line. At width 0 every item is too long, the extra text included.
TEST(UsagePrintTest, UnreadableOrZeroWidthPutsEveryItemOnItsOwnLine) {
  SetEnvironment("COLUMNS=wide");
  option_spec table[] = {{"one", 0, OPT_FLAG, &all_v, nullptr, nullptr},
                         {"two", 0, OPT_FLAG, &all_v, nullptr, nullptr}};
  EXPECT_EQ(UsageOf(table, 2, "p", "ops"), "Usage: p\n   [--one]\n   [--two]\n   ops\n");
}

// Every kind, to show each argument word, the counter's short form and the string list's "...".
int32_t i_v = 0, v_v = 0;
double d_v = 0;
option_string_list l_v = {0, nullptr};
option_collect k_v = {nullptr, nullptr};
// Besides the kinds, the rows include options without a letter, one without a long name, and a
// last one without help text.
const option_spec kKindsTable[] = {
    {"number", 'n', OPT_INTEGER, &i_v, "a number", nullptr},
    {"path", 'p', OPT_STRING, &cache_v, "a path", nullptr},
    {"list", 'l', OPT_STRING_LIST, &l_v, "some names", "name"},
    {"ratio", 'r', OPT_DOUBLE, &d_v, "a ratio", nullptr},
    {"collect", 0, OPT_COLLECT, &k_v, "collected", nullptr},
    {"verbose", 'v', OPT_COUNTER, &v_v, "more", nullptr},
    {nullptr, 'q', OPT_FLAG, &all_v, "quiet", nullptr},
    {"files", 0, OPT_STRING_LIST, &l_v, nullptr, nullptr},
};

// The third synopsis line fills all 80 columns: 72 up to "[--files=strings]..." and 8 for "
// file...". OPT_COLLECT has no word of its own and shows the default "<undefined>". In the
// listing, "-n integer, --number=integer" sets the width of 28, so "-q" is followed by 27 spaces.
TEST(UsagePrintTest, EveryKindShowsItsArgumentWord) {
  SetEnvironment("COLUMNS=80");
  EXPECT_EQ(UsageOf(kKindsTable, 8, "kinds", "file..."),
            "Usage: kinds [-q] [--number=integer] [-n integer] [--path=string] [-p string]\n"
            "   [--list=name]... [-l name]... [--ratio=float] [-r float]\n"
            "   [--collect=<undefined>] [--verbose=integer] [-v] [--files=strings]... file...\n"
            "-n integer, --number=integer a number\n"
            "-p string, --path=string     a path\n"
            "-l name, --list=name         some names\n"
            "-r float, --ratio=float      a ratio\n"
            "--collect=<undefined>        collected\n"
            "-v, --verbose=integer        more\n"
            "-q                           quiet\n");
}

// Both entries are 2 wide, so the fill is 2 + 1 - 2 = 1. A negative flag's letter joins the
// cluster like any other and gets no "no-".
TEST(UsagePrintTest, WidestEntryThatIsAFlagLetterStillGetsOneSpace) {
  SetEnvironment("COLUMNS=80");
  option_spec table[] = {{nullptr, 'a', OPT_FLAG, &all_v, "first", nullptr},
                         {nullptr, 'b', OPT_NEGATIVE_FLAG, &all_v, "second", nullptr}};
  EXPECT_EQ(UsageOf(table, 2, "p", nullptr), "Usage: p [-ab]\n-a first\n-b second\n");
}

// The string option's letter does not count for the cluster and appears as "[-b string]" instead.
// Its entry of 24 characters leaves "--alpha" with 25 - 7 = 18 spaces.
TEST(UsagePrintTest, NoFlagLettersMeansNoCluster) {
  SetEnvironment("COLUMNS=80");
  option_spec table[] = {{"alpha", 0, OPT_FLAG, &all_v, "first", nullptr},
                         {"beta", 'b', OPT_STRING, &cache_v, "second", nullptr}};
  EXPECT_EQ(UsageOf(table, 2, "p", nullptr),
            "Usage: p [--alpha] [--beta=string] [-b string]\n"
            "--alpha                  first\n"
            "-b string, --beta=string second\n");
}

// The width of 1000 keeps both pieces on the first line, so that cutting is the only effect seen.
// The closing brackets are lost because they are appended after the buffer is full.
TEST(UsagePrintTest, OverlongPiecesAreCutNotOverflowed) {
  SetEnvironment("COLUMNS=1000");
  std::string name(300, 'n');
  std::string label(300, 'w');
  option_spec table[] = {{name.c_str(), 'x', OPT_STRING, &cache_v, nullptr, label.c_str()}};
  std::string text = UsageOf(table, 1, "p", nullptr);
  // "[--" and the name, cut at 127 characters; "[-x " and the label, cut likewise.
  EXPECT_EQ(text, "Usage: p [--" + name.substr(0, 124) + " [-x " + label.substr(0, 123) + "\n");
}

// Returns unknown texts unchanged, since the result is printed as it comes back.
const char *Translate(const char *text) {
  if (strcmp(text, "cache") == 0) return "speicher";
  if (strcmp(text, "cache to destroy") == 0) return "zu entfernender Speicher";
  return text;
}

// Passes the "cache" row alone. The label becomes "speicher" in both synopsis and listing, while
// the option name stays "cache" although Translate() knows that word. The padding follows the
// translated entry, which is 29 characters wide.
TEST(UsagePrintTest, TranslatedTextsAndUsageWord) {
  SetEnvironment("COLUMNS=80");
  testing::internal::CaptureStderr();
  usage_print_translated(kToolTable + 1, 1, "Aufruf", "credsweep", nullptr, Translate);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Aufruf: credsweep [--cache=speicher] [-c speicher]\n"
            "-c speicher, --cache=speicher zu entfernender Speicher\n");
}

// One call of option_arg_text(): the kind, label and two form switches go in, and the text and
// returned width are expected back.
struct ArgTextCase {
  option_kind kind;
  const char *label;
  int32_t manual_page;
  int32_t long_form;
  const char *text;
  // The length of the word plus one, not the length of `text`: "= Ns Ar string" goes with 7.
  int32_t width;
};

// Covers the default words, a label in place of one, flags that ignore their label, and the
// counter that has an argument only in the long form.
TEST(OptionArgTextTest, WordsPrefixesAndWidths) {
  const ArgTextCase cases[] = {
      {OPT_INTEGER, nullptr, 0, 1, "=integer", 8},         {OPT_INTEGER, nullptr, 0, 0, " integer", 8},
      {OPT_STRING, nullptr, 1, 1, "= Ns Ar string", 7},    {OPT_STRING, "cache", 1, 0, " Ar cache", 6},
      {OPT_FLAG, nullptr, 0, 1, "", 0},                    {OPT_NEGATIVE_FLAG, "x", 1, 0, "", 0},
      {OPT_STRING_LIST, nullptr, 0, 1, "=strings", 8},     {OPT_DOUBLE, nullptr, 0, 0, " float", 6},
      {OPT_COLLECT, nullptr, 0, 1, "=<undefined>", 12},    {OPT_COUNTER, nullptr, 0, 0, "", 0},
      {OPT_COUNTER, nullptr, 1, 1, "= Ns Ar integer", 8},
  };
  for (const ArgTextCase &c : cases) {
    option_spec option = {"name", 'n', c.kind, nullptr, nullptr, c.label};
    // The old contents show that the buffer is cleared even when the option has no argument.
    char buffer[128] = "junk";
    EXPECT_EQ(option_arg_text(buffer, sizeof(buffer), c.manual_page, c.long_form, &option, nullptr), c.width)
        << c.kind << " " << c.text;
    EXPECT_STREQ(buffer, c.text);
  }
  // Six bytes hold "=abcd" and the terminator, yet the result is still 8 + 1 = 9.
  option_spec option = {"name", 'n', OPT_STRING, nullptr, nullptr, "abcdefgh"};
  char small[6];
  EXPECT_EQ(option_arg_text(small, sizeof(small), 0, 1, &option, nullptr), 9);
  EXPECT_STREQ(small, "=abcd");
}

// Drops the date line, which changes from day to day, after checking its form.
std::string WithoutDate(const std::string &page) {
  size_t start = page.find(".Dd ");
  EXPECT_NE(start, std::string::npos);
  // Removing the line end as well joins the neighbouring lines without a gap.
  size_t end = page.find('\n', start);
  return page.substr(0, start) + page.substr(end + 1);
}

// "cache" is the one row with both forms and an argument, so it alone gets the .Oo block. The
// empty extra text adds no .Ar line, and the entries for "version" and "help" end without a
// description.
TEST(ManualPageTest, ToolTable) {
  std::string page = ManualPageOf(kToolTable, 6, "credsweep", "");
  EXPECT_EQ(WithoutDate(page),
            ".\\\" Things to fix:\n"
            ".\\\"   * correct section, and operating system\n"
            ".\\\"   * remove Op from mandatory flags\n"
            ".\\\"   * use better macros for arguments (like .Pa for files)\n"
            ".\\\"\n"
            ".Dt CREDSWEEP SECTION\n"
            ".Os OPERATING_SYSTEM\n"
            ".Sh NAME\n"
            ".Nm credsweep\n"
            ".Nd in search of a description\n"
            ".Sh SYNOPSIS\n"
            ".Nm\n"
            ".Op Fl Fl credential= Ns Ar principal\n"
            ".Oo Fl c Ar cache \\*(Ba Xo\n"
            ".Fl Fl cache= Ns Ar cache\n"
            ".Xc\n"
            ".Oc\n"
            ".Op Fl A | Fl Fl all\n"
            ".Op Fl Fl no-delete-v4\n"
            ".Op Fl Fl version\n"
            ".Op Fl h | Fl Fl help\n"
            ".Sh DESCRIPTION\n"
            "Supported options:\n"
            ".Bl -tag -width Ds\n"
            ".It Xo\n"
            ".Fl Fl credential= Ns Ar principal\n"
            ".Xc\n"
            "remove one credential\n"
            ".It Xo\n"
            ".Fl c Ar cache ,\n"
            ".Fl Fl cache= Ns Ar cache\n"
            ".Xc\n"
            "cache to destroy\n"
            ".It Xo\n"
            ".Fl A ,\n"
            ".Fl Fl all\n"
            ".Xc\n"
            "destroy all caches\n"
            ".It Xo\n"
            ".Fl Fl no-delete-v4\n"
            ".Xc\n"
            "do not destroy v4 tickets\n"
            ".It Xo\n"
            ".Fl Fl version\n"
            ".Xc\n"
            ".It Xo\n"
            ".Fl h ,\n"
            ".Fl Fl help\n"
            ".Xc\n"
            ".El\n"
            ".\\\".Sh ENVIRONMENT\n"
            ".\\\".Sh FILES\n"
            ".\\\".Sh EXAMPLES\n"
            ".\\\".Sh DIAGNOSTICS\n"
            ".\\\".Sh SEE ALSO\n"
            ".\\\".Sh STANDARDS\n"
            ".\\\".Sh HISTORY\n"
            ".\\\".Sh AUTHORS\n"
            ".\\\".Sh BUGS\n");
}

// Checks the form of the date and not its value, so the test holds on any day.
TEST(ManualPageTest, DateLineHasMonthPaddedDayAndYear) {
  std::string page = ManualPageOf(kToolTable, 6, "credsweep", "");
  size_t start = page.find(".Dd ");
  ASSERT_NE(start, std::string::npos);
  // Skips the four characters of ".Dd " and stops before the line end.
  std::string date = page.substr(start + 4, page.find('\n', start) - start - 4);
  // English names suffice because a C program starts in the "C" locale, where "%B" yields them.
  static const char *const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  size_t space = date.find(' ');
  ASSERT_NE(space, std::string::npos) << date;
  std::string month = date.substr(0, space);
  EXPECT_NE(std::find(std::begin(kMonths), std::end(kMonths), month), std::end(kMonths)) << date;
  std::string rest = date.substr(space + 1);  // "dd, yyyy" with the day padded by a space
  // Two for the day, two for the comma and space, four for the year: " 5, 2026" has 8 characters.
  ASSERT_EQ(rest.size(), 8u) << date;
  EXPECT_TRUE(rest[0] == ' ' || (rest[0] >= '1' && rest[0] <= '3')) << date;
  EXPECT_TRUE(rest[1] >= '0' && rest[1] <= '9') << date;
  EXPECT_EQ(rest.substr(2, 2), ", ") << date;
}

// The name of 80 letters is cut to 63 in the title but stays whole after .Nm, and the directory is
// dropped from both.
TEST(ManualPageTest, ExtraTextTitleAndKindsOfEntries) {
  std::string long_name(80, 'z');
  std::string program = "/usr/bin/" + long_name;
  std::string page = WithoutDate(ManualPageOf(kKindsTable, 8, program.c_str(), "file ..."));
  EXPECT_NE(page.find(".Dt " + std::string(63, 'Z') + " SECTION\n"), std::string::npos);
  EXPECT_NE(page.find(".Nm " + long_name + "\n"), std::string::npos);
  EXPECT_NE(page.find(".Nm\n"
                      ".Oo Fl n Ar integer \\*(Ba Xo\n.Fl Fl number= Ns Ar integer\n.Xc\n.Oc\n"),
            std::string::npos);
  // One unbroken stretch, so it also fixes the order: options as in the table, then the operands,
  // then the next section. The counter's short form has no argument, and a string list shows no
  // "..." here.
  EXPECT_NE(page.find(".Op Fl Fl collect= Ns Ar <undefined>\n"
                      ".Oo Fl v \\*(Ba Xo\n.Fl Fl verbose= Ns Ar integer\n.Xc\n.Oc\n"
                      ".Op Fl q\n"
                      ".Op Fl Fl files= Ns Ar strings\n"
                      ".Ar file ...\n"
                      ".Sh DESCRIPTION\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(".It Xo\n.Fl v ,\n.Fl Fl verbose= Ns Ar integer\n.Xc\nmore\n"), std::string::npos);
  EXPECT_NE(page.find(".It Xo\n.Fl q\n.Xc\nquiet\n"), std::string::npos);
  // The last option has no help text, so the list ends right after its .Xc.
  EXPECT_NE(page.find(".It Xo\n.Fl Fl files= Ns Ar strings\n.Xc\n.El\n"), std::string::npos);
}

// The same call as in TranslatedTextsAndUsageWord, but on the manual page the label alone is
// translated.
TEST(ManualPageTest, HelpTextsAreNotTranslated) {
  SetEnvironment("GETARGMANDOC=1");
  testing::internal::CaptureStdout();
  usage_print_translated(kToolTable + 1, 1, "Aufruf", "credsweep", nullptr, Translate);
  std::string page = testing::internal::GetCapturedStdout();
  EXPECT_NE(page.find(".Fl c Ar speicher ,\n.Fl Fl cache= Ns Ar speicher\n.Xc\ncache to destroy\n"),
            std::string::npos)
      << page;
}

TEST(TerminalSizeTest, ReadsColumnsAndLinesFromTheEnvironment) {
  testing::internal::CaptureStderr();  // standard error is then a file, never a console
  SetEnvironment("COLUMNS=123");
  SetEnvironment("LINES=45");
  int32_t lines = 0, columns = 0;
  EXPECT_EQ(terminal_size(2, &lines, &columns), 0);
  EXPECT_EQ(lines, 45);
  EXPECT_EQ(columns, 123);
  // A value the call cannot leave behind by chance, to show that the column count is written when
  // the line count is not asked for.
  columns = -5;
  EXPECT_EQ(terminal_size(2, nullptr, &columns), 0);
  EXPECT_EQ(columns, 123);
  testing::internal::GetCapturedStderr();
}

// With LINES unset, asking for both numbers fails although COLUMNS is there; asking for the
// columns alone succeeds.
TEST(TerminalSizeTest, MissingVariableThatWasAskedForFails) {
  testing::internal::CaptureStderr();
  SetEnvironment("COLUMNS=50");
  if (getenv("LINES") != nullptr) GTEST_SKIP() << "LINES is set in the test environment";
  int32_t lines = 0, columns = 0;
  EXPECT_EQ(terminal_size(2, &lines, &columns), -1);
  EXPECT_EQ(terminal_size(2, nullptr, &columns), 0);
  EXPECT_EQ(columns, 50);
  testing::internal::GetCapturedStderr();
}

}  // namespace
