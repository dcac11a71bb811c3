// The conversions between the core library's credential record and the service's, including every allocation
// failure on the way.
#include "plugin/internal/convert.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/memory.h"
#include "runtime/testing/alloc_failure.h"

namespace vaultlink {
namespace {

// A core credential whose byte blocks and lists this fixture owns.
class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A configuration of this test alone, so the host's own cannot change how names parse.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep tests running in parallel from sharing one file.
    config_ = (std::filesystem::temp_directory_path() /
               (std::string("vaultlink-") + info->name() + "-" + std::to_string(getpid()) + ".conf"))
                  .string();
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the library reads it.
    std::ofstream(config_) << "[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n";
    static std::string setting;  // putenv keeps the text itself.
    setting = "KRB5_CONFIG=" + config_;
    putenv(setting.data());
    // The context must be created after putenv, because the library looks up KRB5_CONFIG while it
    // sets up the context.
    ASSERT_EQ(krb5_init_context(&context_), 0);
    // Zeroing also leaves the second ticket empty, which the tests rely on unless they set one.
    memset(&creds_, 0, sizeof creds_);
    ASSERT_EQ(krb5_parse_name(context_, "alice@EXAMPLE.ORG", &creds_.client), 0);
    ASSERT_EQ(krb5_parse_name(context_, "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG", &creds_.server), 0);
    creds_.session.keytype = 18;
    creds_.session.keyvalue = {sizeof key_, key_};
    // Four different values, so that a conversion that mixed up two time fields would show.
    creds_.times = {1000, 2000, 3000, 4000};
    creds_.ticket = {sizeof ticket_, ticket_};
    // Two bits that follow the regular pattern of the flag table and bit 16, which does not.
    creds_.flags = 0x2 | 0x100 | 0x10000;
    // Both addresses point into one buffer: the first takes bytes 0 to 3, the second bytes 4 and
    // 5.
    addresses_[0] = {2, {4, address_bytes_}};
    addresses_[1] = {24, {2, address_bytes_ + 4}};
    creds_.addresses = {2, addresses_};
    authdata_[0] = {1, {3, authdata_bytes_}};
    creds_.authdata = {1, authdata_};
  }
  // Only the principals were allocated by the library. The key, ticket and lists are members of
  // the fixture, so krb5_free_cred_contents must not be used on creds_.
  void TearDown() override {
    krb5_free_principal(context_, creds_.client);
    krb5_free_principal(context_, creds_.server);
    krb5_free_context(context_);
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, so a leftover file
    // cannot fail the test.
    std::filesystem::remove(config_, ignored);
  }

  std::string config_;
  krb5_context context_ = nullptr;
  // Has no initial value of its own; SetUp clears it before filling it.
  krb5_creds creds_;
  unsigned char key_[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char ticket_[5] = {'t', 'i', 'c', 'k', 't'};
  unsigned char second_ticket_[3] = {'s', 'e', 'c'};
  unsigned char address_bytes_[6] = {192, 0, 2, 1, 0xfe, 0x80};
  unsigned char authdata_bytes_[3] = {'a', 'd', '!'};
  krb5_address addresses_[2];
  krb5_authdata_element authdata_[1];
};

// Data pointers are compared by address, not by content, since equal bytes would not tell a
// borrowed block from a copy.
TEST_F(ConvertTest, ServiceFormBorrowsEveryByteBlock) {
  cc_cred_union cred;
  ASSERT_EQ(creds_to_cc(context_, &cred, &creds_), 0);
  ASSERT_EQ(cred.cred_type, CC_CRED_V5);
  const cc_v5_creds &v5 = *cred.cred.pV5Cred;
  EXPECT_STREQ(v5.client, "alice@EXAMPLE.ORG");
  EXPECT_STREQ(v5.server, "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG");
  EXPECT_EQ(v5.keyblock.type, 18u);
  EXPECT_EQ(v5.keyblock.length, sizeof key_);
  EXPECT_EQ(v5.keyblock.data, key_);
  EXPECT_EQ(v5.authtime, 1000);
  EXPECT_EQ(v5.renew_till, 4000);
  EXPECT_EQ(v5.ticket.type, 0u);
  EXPECT_EQ(v5.ticket.data, ticket_);
  EXPECT_EQ(v5.second_ticket.type, 0u);
  EXPECT_EQ(v5.second_ticket.length, 0u);
  EXPECT_EQ(v5.is_skey, 0u);
  // In order, 0x2, 0x100 and 0x10000 after translation.
  EXPECT_EQ(v5.ticket_flags, 0x40000000u | 0x800000u | 0x20000u);
  ASSERT_NE(v5.addresses, nullptr);
  EXPECT_EQ(v5.addresses[0]->type, 2u);
  EXPECT_EQ(v5.addresses[0]->data, address_bytes_);
  EXPECT_EQ(v5.addresses[1]->length, 2u);
  EXPECT_EQ(v5.addresses[1]->data, address_bytes_ + 4);
  // Two elements occupy slots 0 and 1, so slot 2 must be the terminator.
  EXPECT_EQ(v5.addresses[2], nullptr);
  ASSERT_NE(v5.authdata, nullptr);
  EXPECT_EQ(v5.authdata[0]->data, authdata_bytes_);
  EXPECT_EQ(v5.authdata[1], nullptr);
  free_cc_creds(context_, &cred);
  EXPECT_EQ(cred.cred_type, 0);
  EXPECT_EQ(cred.cred.pV5Cred, nullptr);
  // The core record still owns its bytes, unchanged.
  EXPECT_EQ(creds_.session.keyvalue.data, key_);
  // The last key byte is checked as well, because the pointer alone would not show that the
  // release had wiped the key.
  EXPECT_EQ(key_[15], 16);
  EXPECT_EQ(creds_.addresses.val, addresses_);
}

TEST_F(ConvertTest, EmptyListsGiveNoArrayAndSecondTicketSetsSessionKeyFlag) {
  creds_.addresses = {0, nullptr};
  creds_.authdata = {0, nullptr};
  // A non-empty second ticket is the only thing that turns is_skey on; the test above covers the
  // opposite case.
  creds_.second_ticket = {sizeof second_ticket_, second_ticket_};
  cc_cred_union cred;
  ASSERT_EQ(creds_to_cc(context_, &cred, &creds_), 0);
  EXPECT_EQ(cred.cred.pV5Cred->addresses, nullptr);
  EXPECT_EQ(cred.cred.pV5Cred->authdata, nullptr);
  EXPECT_EQ(cred.cred.pV5Cred->is_skey, 1u);
  EXPECT_EQ(cred.cred.pV5Cred->second_ticket.data, second_ticket_);
  free_cc_creds(context_, &cred);
}

// The service keeps unsigned 32-bit counts of seconds: times from 2038 on keep their value both ways.
TEST_F(ConvertTest, TimesKeepTheirValueAsUnsignedCountsBothWays) {
  // The boundary values: zero, the largest signed 32-bit count, the first one past it, and the
  // largest unsigned count.
  creds_.times = {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  cc_cred_union cred;
  ASSERT_EQ(creds_to_cc(context_, &cred, &creds_), 0);
  krb5_creds back;
  memset(&back, 0, sizeof back);
  ASSERT_EQ(cc_to_creds(context_, &back, &cred), 0);
  EXPECT_EQ(back.times.authtime, 0);
  EXPECT_EQ(back.times.starttime, 0x7FFFFFFF);
  EXPECT_EQ(back.times.endtime, 0x80000000);  // 2038-01-19T03:14:08Z
  EXPECT_EQ(back.times.renew_till, 0xFFFFFFFF);
  krb5_free_cred_contents(context_, &back);
  // A time the service's other clients wrote with the top bit set is a time after 2038, not before 1970.
  cred.cred.pV5Cred->authtime = -100;
  memset(&back, 0, sizeof back);
  ASSERT_EQ(cc_to_creds(context_, &back, &cred), 0);
  EXPECT_EQ(back.times.authtime, int64_t{0x100000000} - 100);
  krb5_free_cred_contents(context_, &back);
  // One release is enough for both conversions, because cc_to_creds only reads the service form.
  free_cc_creds(context_, &cred);
}

// A value that the service's 32-bit fields cannot hold is refused with 22, never cut to its low 32 bits.
TEST_F(ConvertTest, ValuesTheServiceCannotHoldAreRefusedNotCut) {
  const uint64_t kFourGiB = uint64_t{1} << 32;
  // Each case names one field, a function that puts a value into it, and the largest argument that
  // must still be accepted.
  struct Case {
    const char *what;
    void (*spoil)(krb5_creds *creds, uint64_t value);
    uint64_t largest_that_fits;
  };
  // The lengths are far larger than the buffers behind them. That does no harm here, because
  // fits_cc_form compares lengths and never reads the bytes. The start-time case negates its
  // argument, so 0 passes and 1 becomes -1.
  const Case cases[] = {
      {"key", [](krb5_creds *c, uint64_t v) { c->session.keyvalue.length = v; }, kFourGiB - 1},
      {"ticket", [](krb5_creds *c, uint64_t v) { c->ticket.length = v; }, kFourGiB - 1},
      {"second ticket", [](krb5_creds *c, uint64_t v) { c->second_ticket = {v, c->ticket.data}; }, kFourGiB - 1},
      {"address", [](krb5_creds *c, uint64_t v) { c->addresses.val[1].address.length = v; }, kFourGiB - 1},
      {"authorization data", [](krb5_creds *c, uint64_t v) { c->authdata.val[0].ad_data.length = v; },
       kFourGiB - 1},
      {"end time", [](krb5_creds *c, uint64_t v) { c->times.endtime = static_cast<krb5_timestamp>(v); },
       kFourGiB - 1},
      {"start time before 1970", [](krb5_creds *c, uint64_t v) { c->times.starttime = -static_cast<int64_t>(v); },
       0},
  };
  for (const Case &c : cases) {
    // Copying the record copies only the list pointers, so the elements get local copies too.
    // Otherwise a length spoiled in one case would carry over into the next.
    krb5_creds creds = creds_;
    krb5_address addresses[2] = {addresses_[0], addresses_[1]};
    krb5_authdata_element authdata[1] = {authdata_[0]};
    creds.addresses.val = addresses;
    creds.authdata.val = authdata;
    c.spoil(&creds, c.largest_that_fits);
    EXPECT_TRUE(fits_cc_form(creds)) << c.what;
    // One more: 4 GiB + 4 bytes would travel as 4 bytes, a time of 2106 + 5 s as 5 s.
    c.spoil(&creds, c.largest_that_fits + (c.largest_that_fits == 0 ? 1 : 5));
    EXPECT_FALSE(fits_cc_form(creds)) << c.what;
    cc_cred_union cred;
    // The union starts with a valid tag and a non-null pointer, so the checks below prove that
    // creds_to_cc cleared them. The pointer is not a real service record and must not be released,
    // only overwritten.
    cred.cred_type = CC_CRED_V5;
    cred.cred.pV5Cred = reinterpret_cast<cc_v5_creds *>(&creds);
    EXPECT_EQ(creds_to_cc(context_, &cred, &creds), kDoesNotFit) << c.what;
    EXPECT_EQ(cred.cred_type, 0) << c.what;
    EXPECT_EQ(cred.cred.pV5Cred, nullptr) << c.what;
  }
}

TEST_F(ConvertTest, RoundTripGivesAnIndependentDeepCopy) {
  creds_.second_ticket = {sizeof second_ticket_, second_ticket_};
  cc_cred_union cred;
  ASSERT_EQ(creds_to_cc(context_, &cred, &creds_), 0);
  krb5_creds back;
  memset(&back, 0, sizeof back);
  ASSERT_EQ(cc_to_creds(context_, &back, &cred), 0);
  // The service form goes away before the comparisons, so a result that still leaned on it could
  // not pass unnoticed under a memory checker.
  free_cc_creds(context_, &cred);

  EXPECT_TRUE(krb5_principal_compare(context_, back.client, creds_.client));
  EXPECT_TRUE(krb5_principal_compare(context_, back.server, creds_.server));
  EXPECT_EQ(back.session.keytype, 18);
  ASSERT_EQ(back.session.keyvalue.length, sizeof key_);
  // A different address together with equal bytes shows a real copy, in contrast to the borrowing
  // test.
  EXPECT_NE(back.session.keyvalue.data, key_);
  EXPECT_EQ(memcmp(back.session.keyvalue.data, key_, sizeof key_), 0);
  EXPECT_EQ(back.times.renew_till, 4000);
  EXPECT_NE(back.ticket.data, ticket_);
  EXPECT_EQ(std::string(static_cast<char *>(back.ticket.data), back.ticket.length), "tickt");
  EXPECT_EQ(std::string(static_cast<char *>(back.second_ticket.data), back.second_ticket.length), "sec");
  ASSERT_EQ(back.addresses.len, 2u);
  EXPECT_NE(back.addresses.val, addresses_);
  // The second element is examined because its bytes start in the middle of the shared buffer,
  // which exercises the pointer as well as the length.
  EXPECT_EQ(back.addresses.val[1].addr_type, 24);
  EXPECT_EQ(memcmp(back.addresses.val[1].address.data, address_bytes_ + 4, 2), 0);
  ASSERT_EQ(back.authdata.len, 1u);
  EXPECT_EQ(back.authdata.val[0].ad_type, 1);
  // Equality holds only because every flag set by the fixture has a row in the table; other bits
  // would be lost on the way.
  EXPECT_EQ(back.flags, creds_.flags);
  krb5_free_cred_contents(context_, &back);
}

TEST_F(ConvertTest, ServiceListsThatAreNullOrEmptyGiveNoElements) {
  // An array whose first entry is already the terminator, as opposed to no array at all.
  cc_data_item *empty[] = {nullptr};
  // The count 9 and the pointer are stale on purpose: the zero and null expected below can only
  // come from the conversion.
  krb5_addresses addresses = {9, addresses_};
  EXPECT_EQ(data_list_from_cc(nullptr, &addresses), 0);
  EXPECT_EQ(addresses.len, 0u);
  EXPECT_EQ(addresses.val, nullptr);
  krb5_authdata authdata = {9, authdata_};
  EXPECT_EQ(data_list_from_cc(empty, &authdata), 0);
  EXPECT_EQ(authdata.len, 0u);
  EXPECT_EQ(authdata.val, nullptr);
  free_cc_data_list(nullptr);
}

TEST_F(ConvertTest, OnlyKerberos5CredentialsConvertAndTheRecordStaysUntouched) {
  V4Cred_type v4;
  memset(&v4, 0, sizeof v4);
  cc_cred_union cred;
  cred.cred_type = CC_CRED_V4;
  cred.cred.pV4Cred = &v4;
  krb5_creds out;
  // The fill pattern makes any write visible, even one that stores zeros.
  memset(&out, 0xA5, sizeof out);
  EXPECT_EQ(cc_to_creds(context_, &out, &cred), KRB5_CC_FORMAT);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&out);
  for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(bytes[i], 0xA5) << i;

  cred.cred_type = CC_CRED_V5;
  // The right tag without a body must be refused too.
  cred.cred.pV5Cred = nullptr;
  EXPECT_EQ(cc_to_creds(context_, &out, &cred), KRB5_CC_FORMAT);
  free_cc_creds(context_, &cred);  // Nothing to release in a record without a body.

  // A body that lacks either principal text is malformed as well.
  char client[] = "alice@EXAMPLE.ORG";
  char server[] = "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG";
  cc_v5_creds body;
  memset(&body, 0, sizeof body);
  cred.cred_type = CC_CRED_V5;
  // The body lives on the stack with texts in local arrays, so this union must not go to
  // free_cc_creds.
  cred.cred.pV5Cred = &body;
  // Round 0 leaves out the client and round 1 the server, so each half of the null check is tested
  // alone.
  for (int missing = 0; missing < 2; ++missing) {
    body.client = missing == 0 ? nullptr : client;
    body.server = missing == 1 ? nullptr : server;
    EXPECT_EQ(cc_to_creds(context_, &out, &cred), KRB5_CC_FORMAT) << missing;
    for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(bytes[i], 0xA5) << missing << " " << i;
  }
}

TEST_F(ConvertTest, UnparsablePrincipalTextGivesTheCoreCodeAndReleasesEverything) {
  cc_cred_union cred;
  ASSERT_EQ(creds_to_cc(context_, &cred, &creds_), 0);
  // Kept aside because free_cc_creds has to receive the text that the library allocated, not the
  // local array put in its place.
  char *server = cred.cred.pV5Cred->server;
  char bad[] = "a@b@";
  cred.cred.pV5Cred->server = bad;
  krb5_creds out;
  memset(&out, 0, sizeof out);
  krb5_principal probe = nullptr;
  // The library is asked directly for its own error code, so the test does not tie itself to one
  // particular value. The client text still parses, so the conversion fails with one principal
  // already built.
  krb5_error_code expected = krb5_parse_name(context_, bad, &probe);
  if (expected == 0) {
    krb5_free_principal(context_, probe);
    GTEST_SKIP() << "the core library accepts " << bad;
  }
  EXPECT_EQ(cc_to_creds(context_, &out, &cred), expected);
  // The original text must be back in place before the release on the next line.
  cred.cred.pV5Cred->server = server;
  free_cc_creds(context_, &cred);
}

TEST_F(ConvertTest, EveryAllocationFailureOfCredsToCcGivesTwelveAndLeaksNothing) {
  // Each round moves the failure one allocation further, and the loop ends with the first round in
  // which nothing failed. That way no step count has to be kept in line with the code.
  for (long n = 0;; ++n) {
    // Scoped to one round, so that the next starts with a fresh failure point.
    ScopedAllocFailure failure(n);
    cc_cred_union cred;
    krb5_error_code result = creds_to_cc(context_, &cred, &creds_);
    if (failure.failures() == 0) {
      ASSERT_EQ(result, 0);
      free_cc_creds(context_, &cred);
      EXPECT_GE(n, 5);  // The record, two arrays and three items.
      break;
    }
    // As long as a failure was injected, success is not acceptable: no allocation may fail
    // unnoticed, including those for the lists, where null can also mean empty.
    EXPECT_EQ(result, kNoMemory) << n;
    EXPECT_EQ(cred.cred_type, 0) << n;
    EXPECT_EQ(cred.cred.pV5Cred, nullptr) << n;
  }
}

TEST_F(ConvertTest, EveryAllocationFailureOfCcToCredsGivesTwelveAndLeaksNothing) {
  cc_cred_union cred;
  // Built once, before any failure is injected, and reused in every round because the conversion
  // leaves it unchanged.
  ASSERT_EQ(creds_to_cc(context_, &cred, &creds_), 0);
  for (long n = 0;; ++n) {
    ScopedAllocFailure failure(n);
    krb5_creds out;
    memset(&out, 0, sizeof out);
    krb5_error_code result = cc_to_creds(context_, &out, &cred);
    if (failure.failures() == 0) {
      ASSERT_EQ(result, 0);
      krb5_free_cred_contents(context_, &out);
      break;
    }
    EXPECT_EQ(result, kNoMemory) << n;
    // The output was zeroed, so a null client shows that the failed conversion left no principal
    // in it.
    EXPECT_EQ(out.client, nullptr) << n;
  }
  free_cc_creds(context_, &cred);
}

// The flag translation, read from the same table the conversions use.
TEST(FlagTranslationTest, EachTableBitMapsBothWaysAndEveryOtherBitIsDropped) {
  uint32_t all_core = 0;
  uint32_t all_service = 0;
  for (const FlagRow &row : kFlagTable) {
    // Each row is tried alone in both directions, which would expose two rows that share a bit.
    EXPECT_EQ(flags_to_cc(row.core), row.service);
    EXPECT_EQ(flags_from_cc(row.service), row.core);
    all_core |= row.core;
    all_service |= row.service;
  }
  // The count of distinct bits equals the number of rows only if no core bit is listed twice.
  EXPECT_EQ(__builtin_popcount(all_core), 14);
  EXPECT_EQ(flags_to_cc(0xFFFFFFFFu), all_service);
  EXPECT_EQ(flags_from_cc(0xFFFFFFFFu), all_core);
  // With every table bit removed, nothing may come through; this proves the dropping, which the
  // full words above show only indirectly.
  EXPECT_EQ(flags_to_cc(~all_core), 0u);
  EXPECT_EQ(flags_from_cc(~all_service), 0u);
  EXPECT_EQ(flags_from_cc(flags_to_cc(0xFFFFFFFFu)), all_core);
  // Core bits 1 to 13 sit at 31 minus the bit in the service form; bit 16 is the exception.
  EXPECT_EQ(flags_to_cc(0x2), 0x40000000u);
  // Bit 13 goes to 31 - 13 = 18, which is 0x40000.
  EXPECT_EQ(flags_to_cc(0x2000), 0x40000u);
  // The same rule would send bit 16 to bit 15, or 0x8000; the table sends it to bit 17.
  EXPECT_EQ(flags_to_cc(0x10000), 0x20000u);
}

}  // namespace
}  // namespace vaultlink
