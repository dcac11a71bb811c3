// Translation of the service's result codes, read from the same table the plug-in uses.
#include "plugin/internal/service.h"

#include <gtest/gtest.h>

namespace vaultlink {
namespace {

// Expected values come from the table itself, so this checks the lookup, not the numbers; two rows
// with the same service code but different results would fail.
TEST(CcErrorToKrb5Test, EveryTableRowTranslates) {
  for (const CcErrorRow &row : kCcErrorTable)
    EXPECT_EQ(cc_error_to_krb5(nullptr, row.service), row.core) << row.service;
}

// Literal numbers catch a wrong edit to the table; several codes may share one result, as 2, 9 and
// 10 do.
TEST(CcErrorToKrb5Test, KnownCodesGiveTheCoreLibraryCodes) {
  const struct {
    cc_result service;
    krb5_error_code core;
  } cases[] = {
      {1, -1765328245}, {2, -1765328243}, {9, -1765328243}, {10, -1765328243}, {3, -1765328242},  {4, -1765328191},
      {8, -1765328191}, {5, -1765328187}, {6, -1765328186}, {7, -1765328185},  {11, -1765328137}, {12, 22},
  };
  for (const auto &c : cases) EXPECT_EQ(cc_error_to_krb5(nullptr, c.service), c.core) << c.service;
}

TEST(CcErrorToKrb5Test, UnknownCodesAreInternalErrors) {
  // 0 and 13 lie just outside the known range 1 to 12; even 0 gives an error.
  for (cc_result code : {13, 0, -1, 1000, INT32_MIN})
    EXPECT_EQ(cc_error_to_krb5(nullptr, code), -1765328188) << code;
}

}  // namespace
}  // namespace vaultlink
