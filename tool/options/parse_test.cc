// The parser over a table of every kind and over the removal tool's own table.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/memory.h"
#include "tool/options/internal/options_internal.h"
#include "tool/options/options.h"

namespace {

// Argv keeps an argument vector alive as the program entry receives it: argv[0] the program, argv[argc] null.
class Argv {
 public:
  // Owns copies of the strings and hands out pointers into them, so an Argv must outlive each use
  // of its pointers. A copied Argv would still point into the strings of the one it was copied
  // from.
  explicit Argv(const std::vector<std::string> &args) : texts_(args) {
    // The program name goes in before any pointer is taken: inserting moves the other strings, and
    // a pointer taken earlier could be left dangling.
    texts_.insert(texts_.begin(), "prog");
    for (std::string &text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  // Counts the strings, not the pointers, so the closing null is left out: {"-i", "42"} gives 3
  // with the program name.
  int32_t argc() const { return static_cast<int32_t>(texts_.size()); }
  char **argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char *> pointers_;
};

// What the collect callback was told and what it does in return.
struct CollectLog {
  std::string calls;      // "short@position index;" per call
  int32_t result = 0;     // what the callback returns
  // The "unchanged" mark is -2 because -1 is itself a position that a callback may return to end a
  // cluster.
  int32_t set_position = -2;  // -2 leaves the position as it is
  int32_t consume = 0;    // how many following arguments it takes
};

// Writes down the position and index it was given before changing either, so the log shows the
// parser's view. For "-fkv" it records "short@2 1;", as k is at offset 2 of argument 1.
int32_t Collect(int32_t short_form, int32_t argc, char **argv, int32_t *index, int32_t *position, void *data) {
  CollectLog *log = static_cast<CollectLog *>(data);
  log->calls += (short_form ? "short@" : "long@") + std::to_string(*position) + " " + std::to_string(*index) + ";";
  // Stops at the last argument, so the index never reaches argc, however large `consume` is.
  for (int32_t k = 0; k < log->consume && *index + 1 < argc; ++k) {
    ++*index;
    log->calls += std::string("took ") + argv[*index] + ";";
  }
  // Only a call through the letter heeds the new position; MatchLong passes a local variable and
  // drops it afterwards.
  if (log->set_position != -2) *position = log->set_position;
  return log->result;
}

// Every kind, each with a letter and a name.
struct AllKinds {
  // The starting values are chosen so that a store shows up in Describe(). The flags start at -1,
  // which makes a stored 0 as visible as a stored 1. `negative` starts at 1, so only clearing it
  // is reported and "--negative", which stores 1, leaves the state empty.
  int32_t integer = -1;
  char *string = nullptr;
  int32_t flag = -1;
  int32_t negative = 1;
  option_string_list list = {0, nullptr};
  double real = -1;
  CollectLog log;
  // Points at this object's own log, as the table below points at its own variables. A copy of an
  // AllKinds would still write into the original.
  option_collect collect = {Collect, &log};
  int32_t counter = 0;
  int32_t foo = -1;
  char *bar = nullptr;

  // "flag" and "foo" share their first letter on purpose, which makes "--f" ambiguous while "--fl"
  // and "--no-fo" are not. Letter 0 keeps foo and bar out of clusters. The tests pass the record
  // count as a literal 10, which must change together with this array.
  option_spec table[10] = {
      {"integer", 'i', OPT_INTEGER, &integer, "an integer", nullptr},
      {"string", 's', OPT_STRING, &string, "a string", nullptr},
      {"flag", 'f', OPT_FLAG, &flag, "a flag", nullptr},
      {"negative", 'x', OPT_NEGATIVE_FLAG, &negative, "a negative flag", nullptr},
      {"list", 'l', OPT_STRING_LIST, &list, "a list", nullptr},
      {"real", 'r', OPT_DOUBLE, &real, "a float", nullptr},
      {"collect", 'k', OPT_COLLECT, &collect, "collected", nullptr},
      {"verbose", 'v', OPT_COUNTER, &counter, "more output", nullptr},
      {"foo", 0, OPT_FLAG, &foo, nullptr, nullptr},
      {"bar", 0, OPT_STRING, &bar, nullptr, nullptr},
  };

  // Releases only the item array. The strings in it belong to the argument vector, which the tests
  // declare later and which is therefore already gone by now; nothing here may read the items.
  ~AllKinds() { option_free_string_list(&list); }

  // Describe()
  //
  // The variables that differ from their initial values, in table order.
  std::string Describe() const {
    std::string out;
    auto add = [&out](const std::string &piece) { out += (out.empty() ? "" : " ") + piece; };
    if (integer != -1) add("integer=" + std::to_string(integer));
    if (string != nullptr) add(std::string("string=") + string);
    if (flag != -1) add("flag=" + std::to_string(flag));
    if (negative != 1) add("negative=" + std::to_string(negative));
    if (list.count != 0) {
      std::string items;
      // Joins the items with commas and no blanks, so three items read "list=a,b,c".
      for (int32_t k = 0; k < list.count; ++k) items += (k ? "," : "") + std::string(list.items[k]);
      add("list=" + items);
    }
    // std::to_string prints six decimals, which is why 2.5 is expected as "real=2.500000".
    if (real != -1) add("real=" + std::to_string(real));
    if (counter != 0) add("counter=" + std::to_string(counter));
    if (foo != -1) add("foo=" + std::to_string(foo));
    if (bar != nullptr) add(std::string("bar=") + bar);
    // The callback log comes last, after counter, foo and bar: "-fkv" reads "flag=1 counter=1
    // collect:short@2 1;".
    if (!log.calls.empty()) add("collect:" + log.calls);
    return out;
  }
};

// One command line and what it must lead to. Where `result` is a bare number, 1 stands for
// OPT_ERR_UNMATCHED, 2 for OPT_ERR_BAD_VALUE and 3 for OPT_ERR_MISSING_VALUE. After an error
// `index` is the failing argument, and `state` still holds what earlier options stored.
struct ParseCase {
  std::vector<std::string> args;
  int32_t result;
  int32_t index;  // where the index cell ends
  std::string state;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ParseCase.
void PrintTo(const ParseCase &c, std::ostream *os) {
  for (const std::string &arg : c.args) *os << arg << ' ';
}

class AllKindsParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(AllKindsParseTest, StoresValuesAndStopsWhereExpected) {
  const ParseCase &c = GetParam();
  AllKinds kinds;
  Argv argv(c.args);
  // Parsing starts one past this value, so 0 skips the program name.
  int32_t index = 0;
  EXPECT_EQ(option_parse(kinds.table, 10, argv.argc(), argv.argv(), &index), c.result);
  EXPECT_EQ(index, c.index);
  EXPECT_EQ(kinds.Describe(), c.state);
}

// The index counts the program name. {"-l", "a", "-lb", "--list=c"} has argc 5 and ends at 5. In
// {"--verbose=2147483647", "-v"} the second argument would overflow the counter, so the result is
// 2 at index 2 and the counter keeps its value. A lone "-" has no letters to match and is passed
// over, so the "-f" after it is still parsed; an empty argument does not begin with "-" and ends
// the options at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllKindsParseTest,
    testing::Values(
        // Values through the letter: in the same argument or the next one, which may itself begin with "-".
        ParseCase{{"-i", "42"}, 0, 3, "integer=42"}, ParseCase{{"-i42"}, 0, 2, "integer=42"},
        ParseCase{{"-i", " -7x"}, 0, 3, "integer=-7"}, ParseCase{{"-s", "-f"}, 0, 3, "string=-f"},
        ParseCase{{"-sf"}, 0, 2, "string=f"}, ParseCase{{"-fs", "text"}, 0, 3, "string=text flag=1"},
        ParseCase{{"-r", "2.5"}, 0, 3, "real=2.500000"}, ParseCase{{"-rx"}, 2, 1, ""},
        ParseCase{{"-i", "abc"}, 2, 1, ""}, ParseCase{{"-f", "-i"}, 3, 2, "flag=1"},
        ParseCase{{"-l", "a", "-lb", "--list=c"}, 0, 5, "list=a,b,c"},
        // Values through the name: only after "=", never from the next argument.
        ParseCase{{"--integer=12abc"}, 0, 2, "integer=12"}, ParseCase{{"--integer=abc"}, 2, 1, ""},
        ParseCase{{"--integer= +5"}, 0, 2, "integer=5"}, ParseCase{{"--integer", "5"}, 1, 1, ""},
        ParseCase{{"--string="}, 0, 2, "string="}, ParseCase{{"--string=a=b"}, 0, 2, "string=a=b"},
        ParseCase{{"--real=1e3"}, 0, 2, "real=1000.000000"}, ParseCase{{"--real="}, 2, 1, ""},
        // Numbers that do not fit in 32 bits are refused rather than stored as some other number.
        ParseCase{{"--integer=2147483647"}, 0, 2, "integer=2147483647"},
        ParseCase{{"--integer=2147483648"}, 2, 1, ""}, ParseCase{{"-i", "-99999999999"}, 2, 1, ""},
        // Flags and negation.
        ParseCase{{"-f"}, 0, 2, "flag=1"}, ParseCase{{"--flag"}, 0, 2, "flag=1"},
        ParseCase{{"--flag=yes"}, 0, 2, "flag=1"}, ParseCase{{"--flag=true"}, 0, 2, "flag=1"},
        ParseCase{{"--flag=no"}, 0, 2, "flag=0"}, ParseCase{{"--flag=TRUE"}, 0, 2, "flag=0"},
        ParseCase{{"--no-flag"}, 0, 2, "flag=0"}, ParseCase{{"--no-flag=true"}, 0, 2, "flag=0"},
        ParseCase{{"--no-flag=no"}, 0, 2, "flag=1"}, ParseCase{{"--no-no-flag"}, 0, 2, "flag=1"},
        ParseCase{{"-x"}, 0, 2, "negative=0"}, ParseCase{{"--no-negative"}, 0, 2, "negative=0"},
        ParseCase{{"--negative"}, 0, 2, ""}, ParseCase{{"--no-string=x"}, 1, 1, ""},
        // Prefixes: unique ones match, with the negation of the record they matched.
        ParseCase{{"--int=3"}, 0, 2, "integer=3"}, ParseCase{{"--no-fo"}, 0, 2, "foo=0"},
        ParseCase{{"--fl"}, 0, 2, "flag=1"}, ParseCase{{"--f"}, 1, 1, ""}, ParseCase{{"--zzz"}, 1, 1, ""},
        // Counters.
        ParseCase{{"-vvv"}, 0, 2, "counter=3"}, ParseCase{{"--verbose"}, 0, 2, "counter=1"},
        ParseCase{{"--verbose=5", "-v"}, 0, 3, "counter=6"}, ParseCase{{"--verbose=x"}, 2, 1, ""},
        ParseCase{{"--verbose=2147483647", "-v"}, 2, 2, "counter=2147483647"},
        // Clusters, unknown letters, and where the options end.
        ParseCase{{"-fxv"}, 0, 2, "flag=1 negative=0 counter=1"}, ParseCase{{"-fq"}, 1, 1, "flag=1"},
        ParseCase{{"--", "-f"}, 0, 2, ""}, ParseCase{{"--"}, 0, 2, ""}, ParseCase{{"-", "-f"}, 0, 3, "flag=1"},
        ParseCase{{"-f", "operand", "-v"}, 0, 2, "flag=1"}, ParseCase{{""}, 0, 1, ""}, ParseCase{{}, 0, 1, ""},
        ParseCase{{"-f", "--zzz", "-v"}, 1, 2, "flag=1"},
        // Collect callbacks see how they were reached and where.
        ParseCase{{"-k"}, 0, 2, "collect:short@1 1;"}, ParseCase{{"-fkv"}, 0, 2, "flag=1 counter=1 collect:short@2 1;"},
        ParseCase{{"--collect", "x"}, 0, 2, "collect:long@2 1;"},
        ParseCase{{"--coll=x"}, 0, 2, "collect:long@2 1;"}));

// From index 1 the parser begins at argument 2, so "-f" leaves no trace and only "-v" counts.
TEST(OptionParseTest, IndexStartsAfterTheGivenArgument) {
  AllKinds kinds;
  Argv argv({"-f", "-v"});
  int32_t index = 1;  // the first argument is not to be parsed
  EXPECT_EQ(option_parse(kinds.table, 10, argv.argc(), argv.argv(), &index), 0);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(kinds.Describe(), "counter=1");
}

// The parser starts at 1, already past argc 0, and its final clamp brings the index back to 0.
TEST(OptionParseTest, EmptyVectorLeavesTheIndexAtArgc) {
  AllKinds kinds;
  char *argv[] = {nullptr};
  int32_t index = 0;
  EXPECT_EQ(option_parse(kinds.table, 10, 0, argv, &index), 0);
  EXPECT_EQ(index, 0);
}

TEST(OptionParseTest, MaybeStoresOneBitAndSucceeds) {
  bool seen[2] = {false, false};
  for (int round = 0; round < 200 && !(seen[0] && seen[1]); ++round) {
    AllKinds kinds;
    Argv argv({"--flag=maybe"});
    int32_t index = 0;
    ASSERT_EQ(option_parse(kinds.table, 10, argv.argc(), argv.argv(), &index), 0);
    // Has to be a fatal check, because the flag is used as an index into the two-element `seen` on
    // the next line. A flag that was never stored would still be -1.
    ASSERT_TRUE(kinds.flag == 0 || kinds.flag == 1) << kinds.flag;
    seen[kinds.flag] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1]);
}

TEST(OptionParseTest, RandomSourceGivesBothBits) {
  // Called directly because no parse runs here, and it is the parse that otherwise picks and seeds
  // the generator.
  random_init();
  int ones = 0;
  for (int k = 0; k < 256; ++k) ones += random_next() & 1;
  EXPECT_GT(ones, 0);
  EXPECT_LT(ones, 256);
}

// `result`, `set_position` and `consume` tell the callback how to behave; the fields beginning
// with `expect_` are what the parser must make of it.
struct CollectCase {
  // Also becomes the suffix of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char *name;
  std::vector<std::string> args;
  int32_t result;
  int32_t set_position;
  int32_t consume;
  int32_t expect_result;
  int32_t expect_index;
  std::string expect_state;
};

void PrintTo(const CollectCase &c, std::ostream *os) { *os << c.name; }

class CollectParseTest : public testing::TestWithParam<CollectCase> {};

TEST_P(CollectParseTest, FollowsWhatTheCallbackDid) {
  const CollectCase &c = GetParam();
  AllKinds kinds;
  // The callback reaches this same log through `collect.data`, so the settings must be in place
  // before the parse.
  kinds.log.result = c.result;
  kinds.log.set_position = c.set_position;
  kinds.log.consume = c.consume;
  Argv argv(c.args);
  int32_t index = 0;
  EXPECT_EQ(option_parse(kinds.table, 10, argv.argc(), argv.argv(), &index), c.expect_result);
  EXPECT_EQ(index, c.expect_index);
  EXPECT_EQ(kinds.Describe(), c.expect_state);
}

// In "-kf", position 2 is the f itself; the parser resumes one past it, so f is skipped.
// ConsumesThroughName moves the index from 1 to 2, and parsing goes on with "-v" at 3. In the last
// case the callback has moved the index to 3 before it fails, and option_parse sets it back to 2,
// where "--collect" stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectParseTest,
    testing::Values(
        // Through the letter a failure is a bad value; through the name the callback's own code passes on.
        CollectCase{"ShortFailure", {"-kf"}, 7, -2, 0, OPT_ERR_BAD_VALUE, 1, "collect:short@1 1;"},
        CollectCase{"LongFailure", {"--collect"}, 7, -2, 0, 7, 1, "collect:long@2 1;"},
        // Position -1, or the last position, ends the argument: the f after it is not parsed.
        CollectCase{"MinusOneEndsCluster", {"-kf", "-v"}, 0, -1, 0, 0, 3, "counter=1 collect:short@1 1;"},
        CollectCase{"LastPositionEndsCluster", {"-kf"}, 0, 2, 0, 0, 2, "collect:short@1 1;"},
        CollectCase{"BackwardsEndsCluster", {"-fk", "-v"}, 0, 0, 0, 0, 3, "flag=1 counter=1 collect:short@2 1;"},
        // Arguments the callback consumes are skipped by the parser.
        CollectCase{"ConsumesThroughName", {"--collect", "-i", "-v"}, 0, -2, 1, 0, 4,
                    "counter=1 collect:long@2 1;took -i;"},
        CollectCase{"ConsumesThroughLetter", {"-k", "x", "y"}, 0, -2, 1, 0, 3, "collect:short@1 1;took x;"},
        CollectCase{"FailureAfterConsumingReportsOwnArgument", {"-f", "--collect", "a"}, 9, -2, 1, 9, 2,
                    "flag=1 collect:long@2 2;took a;"}),
    [](const testing::TestParamInfo<CollectCase> &info) { return std::string(info.param.name); });

// The removal tool's table, as it declares it.
struct ToolOptions {
  // The flags start at 0 here, unlike in AllKinds, so "--all=no" looks the same as no option at
  // all. `delete_v4` starts at 1 and shows only once cleared.
  char *credential = nullptr;
  char *cache = nullptr;
  int32_t all = 0;
  int32_t delete_v4 = 1;
  int32_t version = 0;
  int32_t help = 0;
  option_spec table[6] = {
      {"credential", 0, OPT_STRING, &credential, "remove one credential", "principal"},
      {"cache", 'c', OPT_STRING, &cache, "cache to destroy", "cache"},
      {"all", 'A', OPT_FLAG, &all, "destroy all caches", nullptr},
      {"delete-v4", 0, OPT_NEGATIVE_FLAG, &delete_v4, "do not destroy v4 tickets", nullptr},
      {"version", 0, OPT_FLAG, &version, nullptr, nullptr},
      {"help", 'h', OPT_FLAG, &help, nullptr, nullptr},
  };

  // Follows a fixed order rather than that of the command line: "--help" before "--version" still
  // reads "version help".
  std::string Describe() const {
    std::string out;
    auto add = [&out](const std::string &piece) { out += (out.empty() ? "" : " ") + piece; };
    if (credential != nullptr) add(std::string("credential=") + credential);
    if (cache != nullptr) add(std::string("cache=") + cache);
    if (all != 0) add("all=" + std::to_string(all));
    if (delete_v4 != 1) add("delete-v4=" + std::to_string(delete_v4));
    if (version != 0) add("version");
    if (help != 0) add("help");
    return out;
  }
};

// A fixture of its own, although the parameter type is shared, keeps these cases from running
// against the AllKinds table.
class ToolTableParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ToolTableParseTest, StoresValuesAndStopsWhereExpected) {
  const ParseCase &c = GetParam();
  ToolOptions tool;
  Argv argv(c.args);
  int32_t index = 0;
  EXPECT_EQ(option_parse(tool.table, 6, argv.argc(), argv.argv(), &index), c.result);
  EXPECT_EQ(index, c.index);
  EXPECT_EQ(tool.Describe(), c.state);
}

// "--c=X" is a prefix of both credential and cache and is refused, while "--ca" and "--cr" each
// fit one. A missing value differs by form: "--cache" is unmatched, because a name takes its value
// only after "=", but "-c" at the end is OPT_ERR_MISSING_VALUE. In "-cA" the A is the cache's
// value, so `all` stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolTableParseTest,
    testing::Values(ParseCase{{"--ca=X"}, 0, 2, "cache=X"}, ParseCase{{"--cr=P"}, 0, 2, "credential=P"},
                    ParseCase{{"--c=X"}, OPT_ERR_UNMATCHED, 1, ""}, ParseCase{{"--cache"}, OPT_ERR_UNMATCHED, 1, ""},
                    ParseCase{{"--cache="}, 0, 2, "cache="}, ParseCase{{"-c"}, OPT_ERR_MISSING_VALUE, 1, ""},
                    ParseCase{{"-A", "-c"}, OPT_ERR_MISSING_VALUE, 2, "all=1"},
                    ParseCase{{"-c", "NAME"}, 0, 3, "cache=NAME"}, ParseCase{{"-cNAME"}, 0, 2, "cache=NAME"},
                    ParseCase{{"-Ac", "NAME"}, 0, 3, "cache=NAME all=1"}, ParseCase{{"-cA"}, 0, 2, "cache=A"},
                    ParseCase{{"-c", "-A"}, 0, 3, "cache=-A"}, ParseCase{{"-Ah"}, 0, 2, "all=1 help"},
                    ParseCase{{"--", "-A"}, 0, 2, ""}, ParseCase{{"-"}, 0, 2, ""},
                    ParseCase{{"name", "-A"}, 0, 1, ""},
                    ParseCase{{"--all"}, 0, 2, "all=1"}, ParseCase{{"--all=no"}, 0, 2, ""},
                    ParseCase{{"--all=other"}, 0, 2, ""}, ParseCase{{"--no-all"}, 0, 2, ""},
                    ParseCase{{"--no-no-all"}, 0, 2, "all=1"}, ParseCase{{"--no-delete-v4"}, 0, 2, "delete-v4=0"},
                    ParseCase{{"--delete-v4"}, 0, 2, ""}, ParseCase{{"--help", "--version"}, 0, 3, "version help"},
                    ParseCase{{"--help", "--bogus"}, OPT_ERR_UNMATCHED, 2, "help"},
                    ParseCase{{"-q"}, OPT_ERR_UNMATCHED, 1, ""},
                    ParseCase{{"--credential=alice@EXAMPLE", "-c", "API:alice"}, 0, 4,
                              "credential=alice@EXAMPLE cache=API:alice"}));

// The unknown kind is noticed only after the cluster code has fetched "x" as its value and moved
// the index to 2; the expected 1 shows that option_parse restores it.
TEST(OptionParseTest, ShortLetterOfBrokenKindIsBadValue) {
  int32_t value = 0;
  option_spec table[] = {{"broken", 'b', static_cast<option_kind>(9), &value, nullptr, nullptr}};
  Argv argv({"-b", "x"});
  int32_t index = 0;
  EXPECT_EQ(option_parse(table, 1, argv.argc(), argv.argv(), &index), OPT_ERR_BAD_VALUE);
  EXPECT_EQ(index, 1);
}

// MatchLong checks the kind's range before it looks at the value and calls abort(). EXPECT_DEATH
// runs the statement in a child process, and the empty pattern accepts whatever it prints.
TEST(OptionParseDeathTest, LongNameOfBrokenKindAborts) {
  int32_t value = 0;
  option_spec table[] = {{"broken", 'b', static_cast<option_kind>(9), &value, nullptr, nullptr}};
  Argv argv({"--broken=x"});
  int32_t index = 0;
  EXPECT_DEATH(option_parse(table, 1, argv.argc(), argv.argv(), &index), "");
}

TEST(OptionParseTest, StringListKeepsCommandLineOrderAndPointsIntoArgv) {
  AllKinds kinds;
  Argv argv({"--list=one", "-l", "two", "-lthree"});
  int32_t index = 0;
  ASSERT_EQ(option_parse(kinds.table, 10, argv.argc(), argv.argv(), &index), 0);
  ASSERT_EQ(kinds.list.count, 3);
  // Compares addresses, not text: the list must hold pointers into the arguments themselves, here
  // just past "--list=", and not copies. The check on the count above is fatal so that no slot
  // beyond the list is read.
  EXPECT_EQ(kinds.list.items[0], argv.argv()[1] + strlen("--list="));
  // "two" is argument 3, after the program name, "--list=one" and "-l".
  EXPECT_EQ(kinds.list.items[1], argv.argv()[3]);
  EXPECT_STREQ(kinds.list.items[2], "three");
}

}  // namespace
