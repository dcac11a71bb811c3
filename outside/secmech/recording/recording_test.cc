// The recording double stands in for secmech: a module bound to secmech reaches it, and every entry point
// records its arguments unchanged and answers values the caller can recognise.
#include "outside/secmech/recording/recording.h"
#include "outside/secmech/recording/recording_calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <vector>

#include "outside/secmech/recording/probe.h"

namespace {

using secmech_recording_calls::Calls;
using secmech_recording_calls::F;

// The octets sit in writable arrays because the descriptor's element pointer is not const.
// `sizeof` counts the literal's closing zero byte, so the length below takes 1 off; otherwise the
// identifier would carry an extra octet and compare unequal by value.
char principal_octets[] = SECMECH_OID_KRB5_NT_PRINCIPAL;
gss_OID_desc principal_type = {sizeof(principal_octets) - 1, principal_octets};
char user_octets[] = SECMECH_OID_NT_USER_NAME;
gss_OID_desc user_type = {sizeof(user_octets) - 1, user_octets};

// Goes through the probe's own gss_wrap rather than calling the double directly, so a pass shows
// both that the probe is bound to the double and that it hands on arguments and results unchanged.
TEST(RecordingTest, ForwarderReachesTheDoubleWithItsArguments) {
  secmech_recording_clear();
  OM_uint32 minor = 0;
  // Made-up pointers work here because the double stores their values and never follows them;
  // `minor` must be a real variable because it is written. The -1 goes to a signed parameter,
  // which makes a lost sign extension visible.
  OM_uint32 major = gss_wrap(&minor, F(1), -1, F(3), F(4), F(5), F(6));  // the probe's gss_wrap
  std::vector<secmech_recorded_call> calls = Calls();
  // ASSERT rather than EXPECT: with an empty record, calls[0] below would read past the end of the
  // vector.
  ASSERT_EQ(calls.size(), 1u);
  const secmech_recorded_call &call = calls[0];
  EXPECT_STREQ(call.name, "gss_wrap");
  EXPECT_EQ(call.sequence, 1u);
  ASSERT_EQ(call.argument_count, 7u);
  EXPECT_EQ(call.arguments[0], secmech_recording_word(&minor));
  EXPECT_EQ(call.arguments[1], 0x1001u);
  EXPECT_EQ(call.arguments[2], secmech_recording_word(-1));
  // Pins the widening independently of secmech_recording_word: -1 sign-extended to 64 bits has all
  // bits set, whereas zero extension would give 0xFFFFFFFF.
  EXPECT_EQ(call.arguments[2], ~uint64_t{0});
  // Argument i was passed as F(i), so position 3 must hold 0x1003 and position 6 must hold 0x1006;
  // two swapped arguments would show up.
  for (int i = 3; i < 7; ++i) EXPECT_EQ(call.arguments[i], 0x1000u + i);
  EXPECT_EQ(major, call.result);
  EXPECT_EQ(major, 0x5E000001u);
  EXPECT_EQ(call.minor_written, 1);
  EXPECT_EQ(minor, call.minor);
  EXPECT_EQ(minor, 0x3C000001u);
}

TEST(RecordingTest, PrincipalObjectImportReceivesTheAdaptedBuffer) {
  secmech_recording_clear();
  alignas(8) char object[64] = {};
  char *object_address = object;
  // The buffer holds the address of the object, not the object itself: `value` points at the
  // variable `object_address`, and the length is the size of one pointer.
  gss_buffer_desc buffer = {sizeof(object_address), &object_address};
  OM_uint32 minor = 0;
  gss_name_t first = GSS_C_NO_NAME;
  gss_name_t second = GSS_C_NO_NAME;
  OM_uint32 major = probe_import_name(&minor, &buffer, &principal_type, &first);
  EXPECT_EQ(buffer.value, static_cast<void *>(&object_address));  // the caller's descriptor is unchanged
  EXPECT_EQ(buffer.length, sizeof(object_address));
  // A second import through the same descriptor shows that the first left nothing behind that
  // changes the outcome. It reuses `minor`, so only the later status survives.
  probe_import_name(&minor, &buffer, &principal_type, &second);

  std::vector<secmech_recorded_call> calls = Calls();
  // Each import makes two calls, first gss_oid_equal to pick out the name type and then
  // gss_import_name, so the comparisons are records 0 and 2 and the imports 1 and 3.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_STREQ(calls[0].name, "gss_oid_equal");
  EXPECT_EQ(calls[0].result, 1u);
  EXPECT_EQ(calls[0].arguments[0], secmech_recording_word(&principal_type));
  for (int i : {1, 3}) {
    const secmech_recorded_call &import = calls[i];
    EXPECT_STREQ(import.name, "gss_import_name");
    ASSERT_EQ(import.has_buffer, 1);
    // The name that arrives is the address taken from the caller's buffer, moved on by
    // kProbePrincipalOffset. The fields can still be compared here because the double copied the
    // descriptor during the call, even if the probe's own has since gone.
    EXPECT_EQ(import.buffer.value, static_cast<void *>(object + kProbePrincipalOffset));
    EXPECT_EQ(import.buffer.length, sizeof(object_address));
    EXPECT_NE(import.arguments[1], secmech_recording_word(&buffer));  // a descriptor of the probe's own
    EXPECT_EQ(import.arguments[2], secmech_recording_word(&principal_type));
  }
  EXPECT_EQ(calls[1].arguments[3], secmech_recording_word(&first));
  EXPECT_EQ(calls[3].arguments[3], secmech_recording_word(&second));
  EXPECT_EQ(major, calls[1].result);
  // gss_oid_equal takes no minor_status, so `minor` still holds what the last import wrote:
  // 0x3C000004, for the fourth call.
  EXPECT_EQ(minor, calls[3].minor);
}

// The counterpart of the principal-object case: when the comparison answers 0, the caller's own
// descriptor goes through, shown by its address as well as by its contents.
TEST(RecordingTest, OtherNameTypesPassTheCallersBuffer) {
  secmech_recording_clear();
  char text[] = "alice";
  gss_buffer_desc buffer = {5, text};
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  probe_import_name(&minor, &buffer, &user_type, &name);
  std::vector<secmech_recorded_call> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].result, 0u);  // gss_oid_equal: not the principal-object type
  EXPECT_EQ(calls[1].arguments[1], secmech_recording_word(&buffer));
  EXPECT_EQ(calls[1].buffer.value, static_cast<void *>(text));
}

TEST(RecordingTest, EveryEntryPointRecordsItsArgumentsInOrder) {
  OM_uint32 minor = 0;
  // gss_import_name is the one entry point that reads through an argument, so it needs a real
  // descriptor; F(1) would make the double read from address 0x1001.
  gss_buffer_desc name_buffer = {5, const_cast<char *>("alice")};
  // `argument_count` includes minor_status. The lambdas capture `minor` and `name_buffer` by
  // reference and run only in the loop below, so building the table records nothing.
  struct Entry {
    const char *name;
    uint32_t argument_count;
    std::function<uint64_t()> call;
  } entries[] = {
      {"gss_accept_sec_context", 11,
       [&] { return gss_accept_sec_context(&minor, F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10)); }},
      {"gss_acquire_cred", 8, [&] { return gss_acquire_cred(&minor, F(1), F(2), F(3), F(4), F(5), F(6), F(7)); }},
      {"gss_add_cred", 11,
       [&] { return gss_add_cred(&minor, F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10)); }},
      {"gss_add_oid_set_member", 3, [&] { return gss_add_oid_set_member(&minor, F(1), F(2)); }},
      {"gss_canonicalize_name", 4, [&] { return gss_canonicalize_name(&minor, F(1), F(2), F(3)); }},
      {"gss_compare_name", 4, [&] { return gss_compare_name(&minor, F(1), F(2), F(3)); }},
      {"gss_context_time", 3, [&] { return gss_context_time(&minor, F(1), F(2)); }},
      {"gss_create_empty_oid_set", 2, [&] { return gss_create_empty_oid_set(&minor, F(1)); }},
      {"gss_delete_sec_context", 3, [&] { return gss_delete_sec_context(&minor, F(1), F(2)); }},
      {"gss_display_name", 4, [&] { return gss_display_name(&minor, F(1), F(2), F(3)); }},
      {"gss_display_status", 6, [&] { return gss_display_status(&minor, F(1), F(2), F(3), F(4), F(5)); }},
      {"gss_duplicate_name", 3, [&] { return gss_duplicate_name(&minor, F(1), F(2)); }},
      {"gss_export_name", 3, [&] { return gss_export_name(&minor, F(1), F(2)); }},
      {"gss_export_sec_context", 3, [&] { return gss_export_sec_context(&minor, F(1), F(2)); }},
      {"gss_get_mic", 5, [&] { return gss_get_mic(&minor, F(1), F(2), F(3), F(4)); }},
      {"gss_import_sec_context", 3, [&] { return gss_import_sec_context(&minor, F(1), F(2)); }},
      {"gss_indicate_mechs", 2, [&] { return gss_indicate_mechs(&minor, F(1)); }},
      {"gss_init_sec_context", 13,
       [&] {
         return gss_init_sec_context(&minor, F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10), F(11),
                                     F(12));
       }},
      {"gss_inquire_context", 9,
       [&] { return gss_inquire_context(&minor, F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8)); }},
      {"gss_inquire_cred", 6, [&] { return gss_inquire_cred(&minor, F(1), F(2), F(3), F(4), F(5)); }},
      {"gss_inquire_cred_by_mech", 7,
       [&] { return gss_inquire_cred_by_mech(&minor, F(1), F(2), F(3), F(4), F(5), F(6)); }},
      {"gss_inquire_names_for_mech", 3, [&] { return gss_inquire_names_for_mech(&minor, F(1), F(2)); }},
      {"gss_krb5_ccache_name", 3, [&] { return gss_krb5_ccache_name(&minor, F(1), F(2)); }},
      {"gss_krb5_copy_ccache", 3, [&] { return gss_krb5_copy_ccache(&minor, F(1), F(2)); }},
      {"gss_krb5_export_lucid_sec_context", 4,
       [&] { return gss_krb5_export_lucid_sec_context(&minor, F(1), F(2), F(3)); }},
      {"gss_krb5_free_lucid_sec_context", 2, [&] { return gss_krb5_free_lucid_sec_context(&minor, F(1)); }},
      {"gss_krb5_set_allowable_enctypes", 4,
       [&] { return gss_krb5_set_allowable_enctypes(&minor, F(1), F(2), F(3)); }},
      {"gss_oid_to_str", 3, [&] { return gss_oid_to_str(&minor, F(1), F(2)); }},
      {"gss_process_context_token", 3, [&] { return gss_process_context_token(&minor, F(1), F(2)); }},
      {"gss_release_buffer", 2, [&] { return gss_release_buffer(&minor, F(1)); }},
      {"gss_release_cred", 2, [&] { return gss_release_cred(&minor, F(1)); }},
      {"gss_release_name", 2, [&] { return gss_release_name(&minor, F(1)); }},
      {"gss_release_oid", 2, [&] { return gss_release_oid(&minor, F(1)); }},
      {"gss_release_oid_set", 2, [&] { return gss_release_oid_set(&minor, F(1)); }},
      {"gss_seal", 7, [&] { return gss_seal(&minor, F(1), F(2), F(3), F(4), F(5), F(6)); }},
      {"gss_test_oid_set_member", 4, [&] { return gss_test_oid_set_member(&minor, F(1), F(2), F(3)); }},
      {"gss_unseal", 6, [&] { return gss_unseal(&minor, F(1), F(2), F(3), F(4), F(5)); }},
      {"gss_unwrap", 6, [&] { return gss_unwrap(&minor, F(1), F(2), F(3), F(4), F(5)); }},
      {"gss_verify_mic", 5, [&] { return gss_verify_mic(&minor, F(1), F(2), F(3), F(4)); }},
      {"gss_wrap", 7, [&] { return gss_wrap(&minor, F(1), F(2), F(3), F(4), F(5), F(6)); }},
      {"gss_wrap_size_limit", 6, [&] { return gss_wrap_size_limit(&minor, F(1), F(2), F(3), F(4), F(5)); }},
      {"gss_import_name", 4, [&] { return gss_import_name(&minor, &name_buffer, F(2), F(3)); }},
  };
  secmech_recording_clear();
  uint32_t sequence = 0;
  for (const Entry &entry : entries) {
    SCOPED_TRACE(entry.name);
    ++sequence;
    uint64_t result = entry.call();
    secmech_recorded_call call;
    // Sequence numbers start at 1 and record indexes at 0, so the call just made is at sequence -
    // 1.
    ASSERT_TRUE(secmech_recording_get(sequence - 1, &call));
    EXPECT_STREQ(call.name, entry.name);
    EXPECT_EQ(call.sequence, sequence);
    EXPECT_EQ(result, call.result);
    // The answer follows the position in the table: the first entry gets 0x5E000001 and the last,
    // the 42nd, 0x5E00002A.
    EXPECT_EQ(result, 0x5E000000u + sequence);
    EXPECT_EQ(minor, 0x3C000000u + sequence);
    ASSERT_EQ(call.argument_count, entry.argument_count);
    EXPECT_EQ(call.arguments[0], secmech_recording_word(&minor));
    for (uint32_t i = 1; i < call.argument_count; ++i) {
      // Argument 1 of this entry is the address of `name_buffer`, not F(1). The std::string makes
      // the comparison one of text rather than of pointers.
      if (i == 1 && entry.name == std::string("gss_import_name")) continue;
      EXPECT_EQ(call.arguments[i], 0x1000u + i) << "argument " << i;
    }
  }
  EXPECT_EQ(secmech_recording_count(), sizeof(entries) / sizeof(entries[0]));
}

TEST(RecordingTest, CallsWithoutMinorStatusAndTheTableRegistration) {
  secmech_recording_clear();
  EXPECT_EQ(krb5_gss_register_acceptor_identity("FILE:keytab"), 0x5E000001u);
  et_list *list = nullptr;
  initialize_secctx_error_table_r(&list);
  // The double leaves the list empty, where secmech itself would append a node for its table.
  EXPECT_EQ(list, nullptr);
  // Two different identifiers give a plain 0 instead of a 0x5E000000 value, yet the call still
  // takes its place in the record.
  EXPECT_EQ(gss_oid_equal(&user_type, &principal_type), 0);
  std::vector<secmech_recorded_call> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_STREQ(calls[0].name, "krb5_gss_register_acceptor_identity");
  EXPECT_EQ(calls[0].minor_written, 0);
  ASSERT_EQ(calls[0].argument_count, 1u);
  EXPECT_STREQ(calls[1].name, "initialize_secctx_error_table_r");
  EXPECT_EQ(calls[1].arguments[0], secmech_recording_word(&list));
  EXPECT_STREQ(calls[2].name, "gss_oid_equal");
  // Index 3 is one past the last record, so nothing is found. calls[0] serves only as a
  // destination, its own checks being done.
  EXPECT_EQ(secmech_recording_get(3, &calls[0]), 0);
}

}  // namespace
