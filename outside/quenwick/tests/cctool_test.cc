// cctool as a process: filling and listing caches within one run, the default name, switching, and its
// one-line failures.
#include <string>
#include <vector>

#include "outside/quenwick/tests/test_support.h"

namespace {

using qwtest::BuiltFile;

// Checks cctool from the outside: each test writes a configuration, runs the program as a child
// process and compares its exit status, standard output and standard error. MEMORY caches last
// only as long as their process, so a test that fills a cache and then looks at it passes all the
// commands in one argument list. The configuration object stays in scope while the program runs.
// The text built here ends inside the [plugins] section, which lets the optional plug-in line
// simply be appended.
std::string Config(bool with_plugin) {
  std::string text =
      "[libdefaults]\n  default_realm = R\n  ticket_lifetime = 2h\n[plugins]\n  ccache_search_default = "
      "false\n";
  if (with_plugin) text += "  ccache = " + BuiltFile(QWTEST_GOOD_PLUGIN) + "\n";
  return text;
}

// Splits at each newline; a final newline adds no empty last line. "a\nb\n" gives {"a", "b"},
// "a\n\nb" keeps its empty middle line, and an empty text gives no lines at all.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then moves past the end and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(CctoolTest, AddsAndListsWithinOneRun) {
  qwtest::ScopedConfig config(Config(false));
  // The first client has no realm and takes R from default_realm, so both add commands name
  // alice@R and may share one cache.
  qwtest::RunResult run =
      qwtest::Run("cctool", {"add", "MEMORY:demo", "alice", "krbtgt/R@R", "add", "MEMORY:demo", "alice@R",
                             "host/web@R", "--lifetime", "60", "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;
  EXPECT_EQ(lines[0], "stored krbtgt/R@R for alice@R in MEMORY:demo");
  EXPECT_EQ(lines[1], "stored host/web@R for alice@R in MEMORY:demo");
  EXPECT_EQ(lines[2], "MEMORY:demo");
  EXPECT_EQ(lines[3], "  principal: alice@R");
  // rfind with position 0 is a prefix test. The times that follow depend on when the test runs, so
  // they are left out.
  EXPECT_EQ(lines[4].rfind("  krbtgt/R@R  start ", 0), 0u) << lines[4];
  EXPECT_NE(lines[4].find("flags IA"), std::string::npos) << lines[4];
  EXPECT_EQ(lines[5].rfind("  host/web@R  start ", 0), 0u) << lines[5];
  // This does not match "flags IA", because the A must follow the space directly; it therefore
  // tells the two credentials apart.
  EXPECT_NE(lines[5].find("flags A"), std::string::npos) << lines[5];
  // Nothing about the key is shown.
  EXPECT_EQ(run.out.find("key"), std::string::npos);
}

TEST(CctoolTest, ListsNothingForAnEmptyCollection) {
  qwtest::ScopedConfig config(Config(false));
  qwtest::RunResult run = qwtest::Run("cctool", {"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(CctoolTest, DefaultAndSwitchThroughAPluginType) {
  qwtest::ScopedConfig config(Config(true));
  qwtest::RunResult run = qwtest::Run("cctool", {"default", "add", "QWTEST:work", "alice@R", "krbtgt/R@R",
                                                 "switch", "QWTEST:work", "default", "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = Lines(run.out);
  // Guards the indexes 0 to 2 used below; the length of the listing itself is left open.
  ASSERT_GE(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "QWTEST:testdefault");
  EXPECT_EQ(lines[2], "QWTEST:work");
  // Searched for in the whole output and not by line number, since the plug-in's caches also show
  // up under MEMORY in a listing.
  EXPECT_NE(run.out.find("QWTEST:work (default)\n  principal: alice@R\n  krbtgt/R@R"), std::string::npos)
      << run.out;
}

TEST(CctoolTest, FailsWithOneLine) {
  qwtest::ScopedConfig config(Config(false));
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  // Each message is compared as a prefix, so those that end in ": " leave the library's own text
  // after it open. In the case with two add commands the first succeeds and only the second fails,
  // and the run as a whole must still end with status 1.
  const Case cases[] = {
      {{}, "cctool: no command given"},
      {{"bogus"}, "cctool: unknown command \"bogus\""},
      {{"add", "MEMORY:x", "alice"}, "cctool: add needs a cache, a client and a server"},
      {{"add", "MEMORY:x", "alice", "s", "--lifetime", "0"}, "cctool: invalid lifetime \"0\""},
      {{"add", "MEMORY:x", "alice", "s", "--lifetime", "12x"}, "cctool: invalid lifetime \"12x\""},
      {{"add", "MEMORY:x", "alice@", "s"}, "cctool: cannot parse principal alice@: "},
      {{"add", "NOSUCH:x", "alice", "s"},
       "cctool: cannot open cache NOSUCH:x: Unknown credential cache type"},
      {{"add", "MEMORY:x", "alice", "s", "add", "MEMORY:x", "bob", "s"},
       "cctool: cache MEMORY:x belongs to alice@R, not bob@R"},
      {{"switch", "MEMORY:x"}, "cctool: cannot make MEMORY:x the default: "},
      {{"switch"}, "cctool: switch needs a cache name"},
  };
  for (const Case &c : cases) {
    qwtest::RunResult run = qwtest::Run("cctool", c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    // Counts the lines as well, so that a usage text or a second message after the expected one
    // would fail the test.
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  }
}

TEST(CctoolTest, HelpGoesToStandardOutput) {
  qwtest::ScopedConfig config(Config(false));
  qwtest::RunResult run = qwtest::Run("cctool", {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: cctool COMMAND...", 0), 0u);
}

}  // namespace
