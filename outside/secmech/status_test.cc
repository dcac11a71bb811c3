// Status texts: major statuses in parts, minor statuses from the library's table, and the registration of
// that table into a caller's list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/error_table.h"
#include "contracts/secmech.h"
#include "outside/secmech/test_support.h"
#include "runtime/memory.h"

namespace {

using secmech_test::Buffer;
using secmech_test::MinorText;
using secmech_test::Name;
using secmech_test::Text;

// These descriptors point at octets of the test's own, so a call that accepts them has to compare
// identifiers by content and not by address. The macro takes sizeof its argument and Oid drops the
// terminator, so the argument must be a literal, not a pointer.
gss_OID_desc mech_krb5 = SECMECH_TEST_OID(SECMECH_OID_KRB5_MECHANISM);
gss_OID_desc user_name = SECMECH_TEST_OID(SECMECH_OID_NT_USER_NAME);

// Every text of a major status, following the message context until it comes back as 0.
std::vector<std::string> MajorTexts(OM_uint32 status) {
  std::vector<std::string> texts;
  OM_uint32 context = 0;
  // A context of 0 means both "start" and "no more", so the body has to run once before the test.
  // The limit of 10 ends the loop if the context never comes back as 0.
  do {
    OM_uint32 minor = 0;
    Buffer text;
    // A refused call ends the loop with the texts gathered so far; callers notice it by the size
    // or content of the result.
    if (gss_display_status(&minor, status, GSS_C_GSS_CODE, GSS_C_NO_OID, &context, text.out()) != 0) break;
    texts.push_back(text.str());
  } while (context != 0 && texts.size() < 10);
  return texts;
}

// The table name of a code: four 6-bit groups above the low 8 bits, each naming a character.
std::string TableName(int32_t code) {
  // Group value 0 stands for no character, so the index is the value less one: A is 1, a is 27, 0
  // is 53 and _ is 63.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
  uint32_t groups = (static_cast<uint32_t>(code) >> 8) & 0xFFFFFF;
  std::string name;
  // The highest group comes first. For "sctx" the groups are 45, 29, 46 and 50; a shorter name
  // leaves zero groups, which add nothing.
  for (int shift = 18; shift >= 0; shift -= 6) {
    uint32_t group = (groups >> shift) & 0x3F;
    if (group != 0) name += kAlphabet[group - 1];
  }
  return name;
}

// The calling error comes first, then the routine error, then one text for each supplementary bit.
// A status of 0 has no parts but still gives one text.
TEST(StatusTest, MajorStatusComesInParts) {
  std::vector<std::string> texts =
      MajorTexts(GSS_S_CALL_INACCESSIBLE_READ | GSS_S_BAD_NAME | GSS_S_CONTINUE_NEEDED | GSS_S_GAP_TOKEN);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "A required input argument could not be read");
  EXPECT_EQ(texts[1], "The name is invalid");
  EXPECT_EQ(texts[2], "The routine must be called again to complete its work");
  EXPECT_EQ(texts[3], "An expected earlier token has not been received");
  EXPECT_EQ(MajorTexts(GSS_S_COMPLETE), std::vector<std::string>{"The operation completed successfully"});
  EXPECT_EQ(MajorTexts(GSS_S_UNAVAILABLE), std::vector<std::string>{"The operation or option is not available"});
}

TEST(StatusTest, EveryRoutineErrorHasAText) {
  // Routine errors are numbers in a field, not bits, so they are counted from 1 to 18; 19 is
  // refused in the next test.
  for (OM_uint32 routine = 1; routine <= 18; ++routine) {
    std::vector<std::string> texts = MajorTexts(routine << GSS_C_ROUTINE_ERROR_OFFSET);
    ASSERT_EQ(texts.size(), 1u) << routine;
    EXPECT_FALSE(texts[0].empty());
  }
}

TEST(StatusTest, UnknownStatusPartsAreBadStatus) {
  // Each case is one step outside what is known: routine error 19, calling error 4, supplementary
  // bit 5, a further text of a status that has only one, a status type that is neither of the two,
  // and a further text of a minor status.
  struct Case {
    OM_uint32 status;
    int type;
    OM_uint32 context;
  } cases[] = {
      {19u << GSS_C_ROUTINE_ERROR_OFFSET, GSS_C_GSS_CODE, 0},
      {4u << GSS_C_CALLING_ERROR_OFFSET, GSS_C_GSS_CODE, 0},
      {1u << 5, GSS_C_GSS_CODE, 0},
      {GSS_S_FAILURE, GSS_C_GSS_CODE, 1},
      {GSS_S_FAILURE, 3, 0},
      {0, GSS_C_MECH_CODE, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    OM_uint32 minor = 0;
    OM_uint32 context = c.context;
    Buffer text;
    EXPECT_EQ(gss_display_status(&minor, c.status, c.type, GSS_C_NO_OID, &context, text.out()),
              GSS_S_BAD_STATUS);
    EXPECT_EQ(text.get().value, nullptr);
  }
}

TEST(StatusTest, MinorStatusOfTheLibraryHasItsText) {
  OM_uint32 minor = 0;
  gss_buffer_desc empty = Text("");
  Name name;
  // An empty name is a simple way to make the library report a minor status of its own.
  ASSERT_EQ(gss_import_name(&minor, &empty, &user_name, name.out()), GSS_S_BAD_NAME);
  EXPECT_EQ(MinorText(minor), "The name is empty");

  OM_uint32 context = 0;
  Buffer text;
  // The status is passed by value, so minor can be the input and the output of one call.
  ASSERT_EQ(gss_display_status(&minor, minor, GSS_C_MECH_CODE, &mech_krb5, &context, text.out()), GSS_S_COMPLETE);
  EXPECT_EQ(context, 0u);
  Buffer refused;
  // The identifier is well formed but names a name type, not a mechanism.
  EXPECT_EQ(gss_display_status(&minor, 1, GSS_C_MECH_CODE, &user_name, &context, refused.out()), GSS_S_BAD_MECH);
  EXPECT_EQ(MinorText(0), "No further information");
}

TEST(StatusTest, MissingOutputsAreWriteErrors) {
  OM_uint32 minor = 0;
  OM_uint32 context = 0;
  Buffer text;
  EXPECT_EQ(gss_display_status(nullptr, 0, GSS_C_GSS_CODE, GSS_C_NO_OID, &context, text.out()),
            GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_display_status(&minor, 0, GSS_C_GSS_CODE, GSS_C_NO_OID, nullptr, text.out()),
            GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_display_status(&minor, 0, GSS_C_GSS_CODE, GSS_C_NO_OID, &context, nullptr),
            GSS_S_CALL_INACCESSIBLE_WRITE);
}

TEST(StatusTest, TableIsAddedOncePerListAtItsEnd) {
  static const char *const kOther[] = {"other"};
  // The foreign table and its node are locals, so only nodes the library adds may be released
  // below.
  error_table other = {kOther, 1000, 1};
  et_list first = {nullptr, &other};
  et_list *list = &first;
  initialize_secctx_error_table_r(&list);
  // The second call has to find the table already in the list and add nothing.
  initialize_secctx_error_table_r(&list);
  ASSERT_EQ(list, &first);
  ASSERT_NE(first.next, nullptr);
  EXPECT_EQ(first.next->next, nullptr);
  const error_table *table = first.next->table;
  EXPECT_EQ(TableName(table->base), "sctx");
  // The low 8 bits of the base are clear, which leaves them free for the index of a message.
  EXPECT_EQ(table->base & 0xFF, 0);
  ASSERT_GT(table->count, 0);

  // Every minor code the library reports lies in the table, with the same text gss_display_status gives.
  OM_uint32 minor = 0;
  gss_buffer_desc empty = Text("");
  Name name;
  ASSERT_EQ(gss_import_name(&minor, &empty, &user_name, name.out()), GSS_S_BAD_NAME);
  int32_t code = static_cast<int32_t>(minor);
  // Both bounds are asserted because the difference is used as an index into messages just below.
  ASSERT_GE(code, table->base);
  ASSERT_LT(code, table->base + table->count);
  EXPECT_EQ(MinorText(minor), table->messages[code - table->base]);

  // A second list gets a node of its own; each node is one block, released with rt_free.
  et_list *second = nullptr;
  initialize_secctx_error_table_r(&second);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first.next);
  EXPECT_EQ(second->table->messages, table->messages);
  rt_free(second);
  rt_free(first.next);
  // There is no result to check: a null list pointer only has to be tolerated.
  initialize_secctx_error_table_r(nullptr);
}

}  // namespace
