// msgfront against the real outside libraries: texts of their tables, the fall-back text, buffers per thread,
// the ignored table stubs, and error reporting passed on to faultlog.
#include "shims/msgfront/msgfront.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "contracts/faultlog.h"
#include "contracts/quenwick.h"
#include "contracts/secmech.h"
#include "platform/win32.h"
#include "shims/msgfront/testing/faultlog_peer.h"
#include "tests/debugger/capture.h"

namespace {

// A program's standard output with the line ends of the Windows C runtime's text mode made plain.
std::string Plain(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// The outside tables registered into a list of the test's own, in msgfront's order.
et_list *OutsideTables() {
  static et_list *list = nullptr;
  if (list == nullptr) {
    initialize_dercodec_error_table_r(&list);
    initialize_secctx_error_table_r(&list);
    initialize_strprep_error_table_r(&list);
    initialize_tktcore_error_table_r(&list);
    initialize_tktold_error_table_r(&list);
    initialize_tktconv_error_table_r(&list);
    initialize_basecore_error_table_r(&list);
    initialize_certlib_error_table_r(&list);
  }
  return list;
}

TEST(MsgfrontTest, TextsOfTheOutsideTablesComeBack) {
  size_t tables = 0;
  for (et_list *node = OutsideTables(); node != nullptr; node = node->next, ++tables) {
    const error_table *table = node->table;
    ASSERT_GT(table->count, 0);
    for (int32_t code : {table->base, table->base + table->count / 2, table->base + table->count - 1}) {
      const char *expected = com_right(OutsideTables(), code);
      ASSERT_NE(expected, nullptr);
      EXPECT_EQ(std::string(error_message(code)), std::string(expected).substr(0, 1023)) << code;
    }
  }
  EXPECT_EQ(tables, 8u);
}

TEST(MsgfrontTest, CodesNoTableHoldsGiveTheUnknownText) {
  EXPECT_STREQ(error_message(static_cast<int32_t>(0xFFFFFFFFu)), "Unknown error -1");
  EXPECT_STREQ(error_message(0), "Unknown error 0");
  // No C runtime texts for small codes, and nothing from faultlog's own list.
  EXPECT_STREQ(error_message(2), "Unknown error 2");
  static const char *const own[] = {"registered on faultlog's list"};
  init_error_table(own, 0x7100, 1);
  EXPECT_STREQ(com_right(_et_list, 0x7100), own[0]);
  EXPECT_STREQ(error_message(0x7100), "Unknown error 28928");
  EXPECT_STREQ(error_message(INT32_MIN), "Unknown error -2147483648");
}

TEST(MsgfrontTest, CodeZeroGivesTheUnknownTextFromTheFirstCallOn) {
  // No outside table holds 0, and neither faultlog's own list nor the C runtime is asked for it.
  EXPECT_STREQ(error_message(0), "Unknown error 0");
  static const char *const own[] = {"zero on faultlog's list"};
  init_error_table(own, 0, 1);
  ASSERT_STREQ(com_right(_et_list, 0), own[0]);
  EXPECT_STREQ(error_message(0), "Unknown error 0");
}

TEST(MsgfrontTest, SuccessiveCallsShareTheThreadsBuffer) {
  const char *first = error_message(-1);
  std::string first_text = first;
  const char *second = error_message(KRB5_CC_NOTFOUND);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first_text, "Unknown error -1");
  EXPECT_STREQ(first, com_right(OutsideTables(), KRB5_CC_NOTFOUND));
}

TEST(MsgfrontTest, CallersOnSeveralThreadsKeepTheirOwnText) {
  // Each thread looks up its own code over and over; another thread's call never changes its text.
  constexpr int kThreads = 16;
  std::vector<int32_t> codes;
  for (int i = 0; i < kThreads; ++i) codes.push_back(i % 2 == 0 ? KRB5_CC_NOTFOUND + i : -100 - i);
  std::vector<int> damaged(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::string expected = error_message(codes[i]);
      for (int round = 0; round < 2000; ++round) {
        const char *text = error_message(codes[i]);
        std::this_thread::yield();
        if (expected != text) ++damaged[i];
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(damaged[i], 0) << "thread " << i;
}

TEST(MsgfrontTest, TextsOutliveTheThreadsThatAskedForThem) {
  // Each thread asks for one text and ends; every text stays readable, untouched by the threads after it.
  struct Asked {
    int32_t code;
    std::string expected;
    const char *text = nullptr;
  };
  std::vector<Asked> asked;
  for (int i = 0; i < 6; ++i) {
    int32_t code = i % 2 == 0 ? KRB5_CC_NOTFOUND + i : -200 - i;
    const char *table_text = com_right(OutsideTables(), code);
    asked.push_back({code, table_text != nullptr ? table_text : "Unknown error " + std::to_string(code)});
  }
  for (Asked &one : asked) std::thread([&one] { one.text = error_message(one.code); }).join();
  error_message(-1);  // And this thread's own call changes none of them either.
  for (const Asked &one : asked) {
    ASSERT_NE(one.text, nullptr);
    EXPECT_EQ(one.text, one.expected) << one.code;
  }
}

TEST(MsgfrontTest, ThreadsBeyondTheBuffersOfTheirOwnStillGetTheirTexts) {
  // More threads than there are buffers to hand out, one after the other: the later ones share one buffer.
  for (int i = 0; i < 200; ++i) {
    int32_t code = i % 2 == 0 ? KRB5_CC_NOTFOUND : -300 - i;
    const char *table_text = com_right(OutsideTables(), code);
    std::string expected = table_text != nullptr ? table_text : "Unknown error " + std::to_string(code);
    std::string seen;
    std::thread([&] {
      seen = error_message(code);
      // A thread's successive calls share its buffer, wherever it lies.
      const char *first = error_message(-1);
      const char *second = error_message(-2);
      if (first != second || std::string(second) != "Unknown error -2") seen = "(two buffers)";
    }).join();
    EXPECT_EQ(seen, expected) << "thread " << i;
  }
}

#if !QW_PLATFORM_WINDOWS
// A thread whose slot cannot be stored (here another part of the program has given msgfront's index back, so
// every store into it fails) is handed the shared buffer on each call, without using up the buffers that
// later threads get for their own.  Only the POSIX stand-in refuses a store into an index that is no longer
// allocated; Windows refuses one only when a thread's slots cannot be allocated.
TEST(MsgfrontTest, AThreadWhoseSlotCannotBeStoredSharesWithoutUsingUpTheBuffers) {
  const char *own = error_message(-1);  // The first thread's own buffer, in msgfront's slot of this thread.
  DWORD index = 0;
  while (index < 4096 && TlsGetValue(index) != own) ++index;
  ASSERT_LT(index, 4096u) << "msgfront's slot was not found";
  ASSERT_TRUE(TlsFree(index));
  std::vector<const char *> texts;
  std::thread([&texts] {
    for (int i = 0; i < 100; ++i) {
      const char *text = error_message(-400 - i);
      texts.push_back(std::string(text) == "Unknown error " + std::to_string(-400 - i) ? text : nullptr);
    }
  }).join();
  const char *shared = texts.front();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), shared), 100) << "the thread shares one buffer throughout";
  EXPECT_NE(shared, own);

  // The index is allocated again (the host hands the lowest free one out first): a new thread gets a buffer
  // of its own, as the failing thread used none up.
  std::vector<DWORD> others;
  DWORD again;
  while ((again = TlsAlloc()) != index && again != TLS_OUT_OF_INDEXES) others.push_back(again);
  for (DWORD other : others) TlsFree(other);
  ASSERT_EQ(again, index);
  const char *later = nullptr;
  std::thread([&later] { later = error_message(-500); }).join();
  EXPECT_STREQ(later, "Unknown error -500");
  EXPECT_NE(later, shared) << "no buffer of its own was left";
  EXPECT_NE(later, own);
}
#endif

// add_error_table and remove_error_table as a program declares them: with a table node.
using TableCall = int (*)(et_list *);
TableCall AsTableCall(int (*function)(void) noexcept) {
  return reinterpret_cast<TableCall>(reinterpret_cast<void (*)(void)>(function));
}

TEST(MsgfrontTest, TablesOfTheCallersOwnChangeNothing) {
  static const char *const messages[] = {"own text 0", "own text 1"};
  static const error_table table = {messages, 0x7200, 2};
  et_list node = {nullptr, &table};
  EXPECT_EQ(AsTableCall(add_error_table)(&node), 0);
  EXPECT_STREQ(error_message(0x7201), "Unknown error 29185");
  EXPECT_EQ(AsTableCall(remove_error_table)(&node), 0);
  EXPECT_EQ(node.next, nullptr);
  EXPECT_EQ(_et_list, nullptr);
}

// The last report the test hook received.
struct Report {
  const char *whoami = nullptr;
  int32_t code = 0;
  const char *fmt = nullptr;
  std::string text;
  int calls = 0;
};
Report last_report;

void RecordingHook(const char *whoami, int32_t code, const char *fmt, va_list args) {
  last_report.whoami = whoami;
  last_report.code = code;
  last_report.fmt = fmt;
  char text[256] = "";
  if (fmt != nullptr) vsnprintf(text, sizeof text, fmt, args);
  last_report.text = text;
  ++last_report.calls;
}

void ReportVa(const char *whoami, int32_t code, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  faultlog_va(whoami, code, fmt, args);  // msgfront's
  va_end(args);
}

TEST(MsgfrontTest, ReportsReachFaultlogsOneHookUnchanged) {
  faultlog_hook_fn built_in = set_faultlog_hook(RecordingHook);  // msgfront's, reaching faultlog's
  // faultlog itself now holds the test's hook, and hands it back.
  EXPECT_EQ(faultlog_peer_set_hook(RecordingHook), RecordingHook);

  const char *who = "who";
  const char *format = "[%s]";
  faultlog(who, 7, format, "text");
  EXPECT_EQ(last_report.calls, 1);
  EXPECT_EQ(last_report.whoami, who);
  EXPECT_EQ(last_report.code, 7);
  EXPECT_EQ(last_report.fmt, format);
  EXPECT_EQ(last_report.text, "[text]");

  ReportVa(who, KRB5_CC_NOTFOUND, "%d-%s", 12, "va");
  EXPECT_EQ(last_report.calls, 2);
  EXPECT_EQ(last_report.code, KRB5_CC_NOTFOUND);
  EXPECT_EQ(last_report.text, "12-va");

  EXPECT_EQ(reset_faultlog_hook(), RecordingHook);
  EXPECT_EQ(faultlog_peer_set_hook(nullptr), built_in);
  EXPECT_EQ(set_faultlog_hook(nullptr), built_in);
}

TEST(MsgfrontTest, TheBuiltInHookTakesItsTextsFromFaultlogsOwnList) {
  qwtest::ProcessResult run = qwtest::RunProcess({qwtest::ProgramPath("msgfront_reporter")});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.standard_error,
            "prog: Unknown error -1765328243 \r\n"
            "prog: from faultlog's own list \r\n"
            "prog: hello 5\r\n");
}

TEST(MsgfrontTest, TableStubsSendTheirNotices) {
  qwtest::DebugCapture capture =
      qwtest::RunUnderDebugger({qwtest::ProgramPath("msgfront_reporter"), "stubs"});
  ASSERT_TRUE(capture.process.started) << capture.process.error;
  EXPECT_EQ(Plain(capture.process.standard_output), "0 0\n");
  EXPECT_EQ(capture.debug_strings,
            (std::vector<std::string>{"Wendlow: function add_error_table not implemented", "\n",
                                      "Wendlow: function remove_error_table not implemented", "\n"}));
}

}  // namespace
