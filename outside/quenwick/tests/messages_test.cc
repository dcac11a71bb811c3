// Messages: texts of the library's codes, kept messages, the error tables in the shared list form, and the
// one-line diagnostics of krb5_warn and krb5_err seen from outside the process.
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "outside/quenwick/tests/test_support.h"

namespace {

// Error texts are checked along three paths: direct lookup by code, the tables linked into a
// caller's list, and lines that a separate probe process writes to its error stream. Lookup
// without a context gives the fixed texts, while a context can hold a message that replaces the
// fixed text for one code. The list tests add tables to a plain linked list whose nodes the caller
// must free. The probe tests run under a scoped configuration and compare exact output and exit
// status.
TEST(MessagesTest, GivesTheTextsOfTheCodesInUse) {
  struct Case {
    krb5_error_code code;
    const char *text;
  };
  // A table code is a base plus an index in the low eight bits: 0x96C73A06 is entry 6 of the table
  // at 0x96C73A00. These literals do not fit a signed 32-bit value, hence the casts. The code -1
  // belongs to no table, so its text is made from the number.
  const Case cases[] = {
      {KRB5_CC_BADNAME, "Credential cache name is malformed"},
      {KRB5_CC_NOTFOUND, "Matching credential not found"},
      {KRB5_CC_END, "End of credential cache reached"},
      {KRB5_CC_IO, "Credential cache input/output failed"},
      {KRB5_FCC_PERM, "Credential cache permissions are wrong"},
      {KRB5_FCC_NOFILE, "No credential cache found"},
      {KRB5_FCC_INTERNAL, "Internal credential cache error"},
      {KRB5_CC_WRITE, "Writing to the credential cache failed"},
      {KRB5_CC_NOMEM, "Out of memory in the credential cache code"},
      {KRB5_CC_FORMAT, "Credential cache has a bad format"},
      {KRB5_CC_NOSUPP, "Credential cache does not support this operation"},
      {KRB5_CC_UNKNOWN_TYPE, "Unknown credential cache type"},
      {KRB5_PARSE_MALFORMED, "Principal name is malformed"},
      {KRB5_CONFIG_NODEFREALM, "Configuration names no default realm"},
      {static_cast<krb5_error_code>(0x96C73A00), "No error"},
      {static_cast<krb5_error_code>(0x96C73A06), "Client not found in the Kerberos database"},
      {-1, "Unknown error -1"},
  };
  for (const Case &c : cases) EXPECT_EQ(qwtest::ErrorText(nullptr, c.code), c.text) << c.code;
  // A small system error number is in none of the tables and takes its text from the C runtime.
  EXPECT_EQ(qwtest::ErrorText(nullptr, 12), strerror(12));
}

// A context keeps one message at a time. Asking for another code gives that code's fixed text and
// leaves the kept message alone, but setting a message for another code replaces it, so KRB5_CC_IO
// falls back to its fixed text.
TEST(MessagesTest, KeepsTheLastMessageForItsCodeOnly) {
  qwtest::Context context("");
  krb5_set_error_message(context, KRB5_CC_IO, "Cache %s is on a broken disk", "alpha");
  EXPECT_EQ(qwtest::ErrorText(context, KRB5_CC_IO), "Cache alpha is on a broken disk");
  EXPECT_EQ(qwtest::ErrorText(context, KRB5_CC_END), "End of credential cache reached");
  krb5_set_error_message(context, KRB5_CC_END, "%s", "walk over");
  EXPECT_EQ(qwtest::ErrorText(context, KRB5_CC_IO), "Credential cache input/output failed");
  // Setting a message without a context and freeing a null message must both simply return.
  krb5_set_error_message(nullptr, KRB5_CC_IO, "nowhere");
  krb5_free_error_message(context, nullptr);
}

struct TableCall {
  const char *name;
  void (*add)(struct et_list **);
};
// The order matters: the list walk uses its node counter as an index into this array and expects
// tktcore at index 2.
const TableCall kTables[] = {
    {"dercodec", initialize_dercodec_error_table_r}, {"strprep", initialize_strprep_error_table_r},
    {"tktcore", initialize_tktcore_error_table_r},   {"tktold", initialize_tktold_error_table_r},
    {"tktconv", initialize_tktconv_error_table_r},   {"basecore", initialize_basecore_error_table_r},
    {"certlib", initialize_certlib_error_table_r},
};

TEST(ErrorTablesTest, AddsSevenDisjointTablesInOrderAndOnce) {
  struct et_list *list = nullptr;
  for (const TableCall &table : kTables) table.add(&list);
  for (const TableCall &table : kTables) table.add(&list);  // already there: nothing added
  std::set<int32_t> ranges;
  int nodes = 0;
  // Nodes are expected in the order of the calls, so the counter also picks the table name shown
  // on failure.
  for (struct et_list *node = list; node != nullptr; node = node->next, ++nodes) {
    const error_table *table = node->table;
    ASSERT_NE(table, nullptr);
    // Each table owns its own range of 256 codes, named by the bits above the low eight.
    EXPECT_EQ(table->base & 0xFF, 0) << kTables[nodes].name;
    // The insert reports false for a base seen before. Distinct bases with a zero low byte and at
    // most 256 entries each cannot overlap.
    EXPECT_TRUE(ranges.insert(table->base).second) << kTables[nodes].name;
    EXPECT_GT(table->count, 0);
    EXPECT_LE(table->count, 256);
    for (int32_t i = 0; i < table->count; ++i) {
      ASSERT_NE(table->messages[i], nullptr);
      EXPECT_GT(strlen(table->messages[i]), 5u) << kTables[nodes].name << " " << i;
      // The table's own text and the text found by code must be the same for every entry.
      EXPECT_EQ(qwtest::ErrorText(nullptr, table->base + i), table->messages[i]);
    }
    if (nodes == 2) {
      EXPECT_EQ(table->base, static_cast<int32_t>(0x96C73A00u));
      EXPECT_EQ(table->count, 256);
    }
  }
  EXPECT_EQ(nodes, 7);
  // The owner of the list releases each node with the C runtime's free: node and table copy are one block.
  while (list != nullptr) {
    // The link is read before the free, because the node is gone afterwards.
    struct et_list *next = list->next;
    free(list);
    list = next;
  }
}

// The caller's node stays at the head and the new one is linked behind it. That first node lives
// on the stack, so only own.next is freed.
TEST(ErrorTablesTest, AppendsBehindNodesAlreadyThere) {
  static const char *const kOwn[] = {"own message"};
  static const error_table kOwnTable = {kOwn, 0x1000, 1};
  struct et_list own = {nullptr, &kOwnTable};
  struct et_list *list = &own;
  initialize_tktcore_error_table_r(&list);
  ASSERT_EQ(list, &own);
  ASSERT_NE(own.next, nullptr);
  EXPECT_EQ(own.next->table->base, static_cast<int32_t>(0x96C73A00u));
  free(own.next);
  initialize_certlib_error_table_r(nullptr);  // no list: nothing happens
}

// The line is made of program name, caller's text and error text, joined by colons. With "nofmt"
// the middle part is left out together with its colon, and error 2 takes the runtime's text.
TEST(DiagnosticsTest, WarnWritesOneLine) {
  qwtest::ScopedConfig config("");
  qwtest::RunResult run = qwtest::Run("qwtest_err_probe", {"warn"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "qwtest_err_probe: krb5_cc_destroy: No credential cache found\n");
  run = qwtest::Run("qwtest_err_probe", {"nofmt"});
  EXPECT_EQ(run.err, std::string("qwtest_err_probe: ") + strerror(2) + "\n");
}

// Here the error text is the message kept in the context rather than the fixed text for the code,
// and the probe ends with status 3.
TEST(DiagnosticsTest, ErrWritesTheKeptMessageAndExitsWithTheStatus) {
  qwtest::ScopedConfig config("");
  qwtest::RunResult run = qwtest::Run("qwtest_err_probe", {"err"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "qwtest_err_probe: Failed to remove principal alice@R: Disk of cache alpha failed\n");
}

}  // namespace
