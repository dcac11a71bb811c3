// The process-wide hook of the built faultlog module: installing, resetting, and reports reaching a hook
// unchanged.  Each test is its own process, so the hook starts as the built-in one.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "contracts/faultlog.h"
#include "errtab/testing/c_caller.h"

namespace {

// What the last report handed to RecordingHook.
struct Report {
  int calls = 0;
  const char *whoami = nullptr;
  int32_t code = 0;
  const char *fmt = nullptr;
  std::string text;  // fmt formatted with the argument list the hook received.
};
Report last;

void RecordingHook(const char *whoami, int32_t code, const char *fmt, va_list args) {
  ++last.calls;
  last.whoami = whoami;
  last.code = code;
  last.fmt = fmt;
  last.text.clear();
  if (fmt != nullptr) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    last.text = buf;
  }
}

void OtherHook(const char *, int32_t, const char *, va_list) {}

void ReportVa(const char *whoami, int32_t code, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  faultlog_va(whoami, code, fmt, args);
  va_end(args);
}

TEST(FaultlogHookTest, SetReturnsPreviousAndNullInstallsDefault) {
  faultlog_hook_fn initial = set_faultlog_hook(RecordingHook);
  ASSERT_NE(initial, nullptr);
  EXPECT_NE(initial, RecordingHook);
  EXPECT_EQ(set_faultlog_hook(nullptr), RecordingHook);
  EXPECT_EQ(reset_faultlog_hook(), initial);  // set_faultlog_hook(null) put the built-in hook back.
  EXPECT_EQ(set_faultlog_hook(OtherHook), initial);
  EXPECT_EQ(set_faultlog_hook(RecordingHook), OtherHook);
  EXPECT_EQ(reset_faultlog_hook(), RecordingHook);
  EXPECT_EQ(reset_faultlog_hook(), initial);
}

TEST(FaultlogHookTest, InstalledHookReceivesEveryReport) {
  set_faultlog_hook(RecordingHook);
  faultlog("a", 1, "one");
  ReportVa("b", 2, "two");
  EXPECT_EQ(last.calls, 2);
  reset_faultlog_hook();
  faultlog(nullptr, 0, nullptr);  // The built-in hook again: a bare line end on standard error.
  EXPECT_EQ(last.calls, 2);
}

// Arguments of one report and the text the hook must be able to format from them.
struct PassCase {
  const char *whoami;
  int32_t code;
  const char *fmt;
};

void PrintTo(const PassCase &c, std::ostream *out) {
  *out << "whoami " << (c.whoami ? c.whoami : "null") << ", code " << c.code << ", fmt " << (c.fmt ? "set" : "null");
}

class FaultlogPassTest : public ::testing::TestWithParam<PassCase> {
 protected:
  void SetUp() override { set_faultlog_hook(RecordingHook); }
  void ExpectPassedUnchanged(const std::string &text) {
    EXPECT_EQ(last.calls, 1);
    EXPECT_EQ(last.whoami, GetParam().whoami);  // The same pointers, not copies.
    EXPECT_EQ(last.code, GetParam().code);
    EXPECT_EQ(last.fmt, GetParam().fmt);
    EXPECT_EQ(last.text, GetParam().fmt != nullptr ? text : "");
  }
};

TEST_P(FaultlogPassTest, FaultlogPassesArgumentsUnchanged) {
  faultlog(GetParam().whoami, GetParam().code, GetParam().fmt, 42, "text", -7L, 2.5);
  ExpectPassedUnchanged("42 text -7 2.5");
}

TEST_P(FaultlogPassTest, FaultlogVaPassesArgumentsUnchanged) {
  ReportVa(GetParam().whoami, GetParam().code, GetParam().fmt, 42, "text", -7L, 2.5);
  ExpectPassedUnchanged("42 text -7 2.5");
}

const char kWho[] = "prog";
const char kFmt[] = "%d %s %ld %.1f";

INSTANTIATE_TEST_SUITE_P(Reports, FaultlogPassTest,
                         ::testing::Values(PassCase{kWho, 0, kFmt}, PassCase{kWho, -1, kFmt},
                                           PassCase{nullptr, INT32_MIN, kFmt}, PassCase{kWho, INT32_MAX, nullptr},
                                           PassCase{nullptr, 0, nullptr}));

TEST(FaultlogHookTest, CallerWrittenInCReachesItsHook) {
  faultlog_hook_fn built_in = reset_faultlog_hook();
  EXPECT_STREQ(c_caller_report(), "c|77|from C 1");
  EXPECT_EQ(reset_faultlog_hook(), built_in);  // The C caller put back what it found.
}

}  // namespace
