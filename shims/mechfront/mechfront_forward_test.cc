// mechfront over the recording double of secmech: every forwarded entry point reaches secmech with its
// arguments unchanged and hands back what secmech answered; gss_import_name adapts principal objects only;
// the stubs answer by themselves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "outside/secmech/recording/recording.h"
#include "outside/secmech/recording/recording_calls.h"
#include "shims/mechfront/mechfront.h"

namespace {

using secmech_recording_calls::Calls;
using secmech_recording_calls::F;

// The recorded calls of `name` only.
std::vector<secmech_recorded_call> CallsOf(const char *name) {
  // The copies keep the order in which the calls were made. The import tests need this filter
  // because gss_import_name also asks secmech to compare name types, so the log need not hold the
  // import alone.
  std::vector<secmech_recorded_call> found;
  for (const secmech_recorded_call &call : Calls()) {
    if (std::string(call.name) == name) found.push_back(call);
  }
  return found;
}

// One row of the forwarding table. A single loop can check entry points with different signatures
// because each row hides its own argument list behind a call that takes just the minor status.
struct Forwarder {
  const char *name;
  // The minor status is counted too: gss_accept_sec_context has 11, which is the minor status plus
  // positions 1 to 10.
  uint32_t argument_count;
  // When false, position 0 is an ordinary argument and is expected as 0x1000.
  bool has_minor;  // the first argument is the minor status
  // Takes the minor status even for an entry point without one, which then ignores it; the loop
  // relies on that to show the variable was left alone.
  std::function<OM_uint32(OM_uint32 *minor)> call;
};

// Each forwarder called with the minor status (when it has one) and made-up values 0x1000 + position.
const Forwarder kForwarders[] = {
    {"gss_accept_sec_context", 11, true,
     [](OM_uint32 *minor) {
       (void)minor;
       // The number given at each place must equal its position, since the test derives the
       // expected word from the index: position 10 is expected as 0x100A. Two swapped arguments in
       // a forwarder therefore show up as two mismatches.
       return gss_accept_sec_context(minor, F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10));
     }},
    {"gss_acquire_cred", 8, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_acquire_cred(minor, F(1), F(2), F(3), F(4), F(5), F(6), F(7));
     }},
    {"gss_add_cred", 11, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_add_cred(minor, F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10));
     }},
    {"gss_add_oid_set_member", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_add_oid_set_member(minor, F(1), F(2));
     }},
    {"gss_canonicalize_name", 4, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_canonicalize_name(minor, F(1), F(2), F(3));
     }},
    {"gss_compare_name", 4, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_compare_name(minor, F(1), F(2), F(3));
     }},
    {"gss_context_time", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_context_time(minor, F(1), F(2));
     }},
    {"gss_create_empty_oid_set", 2, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_create_empty_oid_set(minor, F(1));
     }},
    {"gss_delete_sec_context", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_delete_sec_context(minor, F(1), F(2));
     }},
    {"gss_display_name", 4, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_display_name(minor, F(1), F(2), F(3));
     }},
    {"gss_display_status", 6, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_display_status(minor, F(1), F(2), F(3), F(4), F(5));
     }},
    {"gss_duplicate_name", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_duplicate_name(minor, F(1), F(2));
     }},
    {"gss_export_name", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_export_name(minor, F(1), F(2));
     }},
    {"gss_export_sec_context", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_export_sec_context(minor, F(1), F(2));
     }},
    {"gss_get_mic", 5, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_get_mic(minor, F(1), F(2), F(3), F(4));
     }},
    {"gss_import_sec_context", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_import_sec_context(minor, F(1), F(2));
     }},
    {"gss_indicate_mechs", 2, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_indicate_mechs(minor, F(1));
     }},
    {"gss_init_sec_context", 13, true,
     [](OM_uint32 *minor) {
       (void)minor;
       // The longest argument list in the table: position 12 is expected as 0x100C.
       return gss_init_sec_context(minor, F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10), F(11),
                                   F(12));
     }},
    {"gss_inquire_context", 9, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_inquire_context(minor, F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8));
     }},
    {"gss_inquire_cred", 6, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_inquire_cred(minor, F(1), F(2), F(3), F(4), F(5));
     }},
    {"gss_inquire_cred_by_mech", 7, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_inquire_cred_by_mech(minor, F(1), F(2), F(3), F(4), F(5), F(6));
     }},
    {"gss_inquire_names_for_mech", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_inquire_names_for_mech(minor, F(1), F(2));
     }},
    {"gss_krb5_ccache_name", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_krb5_ccache_name(minor, F(1), F(2));
     }},
    {"gss_krb5_copy_ccache", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_krb5_copy_ccache(minor, F(1), F(2));
     }},
    {"gss_krb5_export_lucid_sec_context", 4, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_krb5_export_lucid_sec_context(minor, F(1), F(2), F(3));
     }},
    {"gss_krb5_free_lucid_sec_context", 2, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_krb5_free_lucid_sec_context(minor, F(1));
     }},
    {"gss_krb5_set_allowable_enctypes", 4, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_krb5_set_allowable_enctypes(minor, F(1), F(2), F(3));
     }},
    {"gss_oid_to_str", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_oid_to_str(minor, F(1), F(2));
     }},
    {"gss_process_context_token", 3, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_process_context_token(minor, F(1), F(2));
     }},
    {"gss_release_buffer", 2, true,
     [](OM_uint32 *minor) {
       (void)minor;
       // The argument is a made-up address with nothing behind it, so a forwarder that looked
       // inside the buffer before handing it on would fault here.
       return gss_release_buffer(minor, F(1));
     }},
    {"gss_release_cred", 2, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_release_cred(minor, F(1));
     }},
    {"gss_release_name", 2, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_release_name(minor, F(1));
     }},
    {"gss_release_oid", 2, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_release_oid(minor, F(1));
     }},
    {"gss_release_oid_set", 2, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_release_oid_set(minor, F(1));
     }},
    {"gss_seal", 7, true,
     [](OM_uint32 *minor) {
       (void)minor;
       // The older name must arrive in secmech as gss_seal; a forwarder that called gss_wrap
       // instead would fail the name check, although both take seven arguments.
       return gss_seal(minor, F(1), F(2), F(3), F(4), F(5), F(6));
     }},
    {"gss_test_oid_set_member", 4, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_test_oid_set_member(minor, F(1), F(2), F(3));
     }},
    {"gss_unseal", 6, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_unseal(minor, F(1), F(2), F(3), F(4), F(5));
     }},
    {"gss_unwrap", 6, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_unwrap(minor, F(1), F(2), F(3), F(4), F(5));
     }},
    {"gss_verify_mic", 5, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_verify_mic(minor, F(1), F(2), F(3), F(4));
     }},
    {"gss_wrap", 7, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_wrap(minor, F(1), F(2), F(3), F(4), F(5), F(6));
     }},
    {"gss_wrap_size_limit", 6, true,
     [](OM_uint32 *minor) {
       (void)minor;
       return gss_wrap_size_limit(minor, F(1), F(2), F(3), F(4), F(5));
     }},
    {"krb5_gss_register_acceptor_identity", 1, false,
     [](OM_uint32 *minor) {
       (void)minor;
       // The only row without a minor status, so numbering starts at 0 and the loop's variable
       // must keep its starting value.
       return krb5_gss_register_acceptor_identity(F(0));
     }},
};

// Runs each row against an emptied log and compares the single record with what the row promised.
// A new forwarder is covered by adding a row; the loop itself needs no change.
TEST(MechfrontForwardTest, EveryForwarderReachesSecmechUnchanged) {
  for (const Forwarder &forwarder : kForwarders) {
    SCOPED_TRACE(forwarder.name);
    secmech_recording_clear();
    // A recognisable starting value tells a minor status that was written from one that was never
    // touched.
    OM_uint32 minor = 0xDEADBEEF;
    OM_uint32 major = forwarder.call(&minor);
    std::vector<secmech_recorded_call> calls = Calls();
    // Exactly one record also proves that the forwarder made no helper calls of its own. It has to
    // be an ASSERT because the next line reads calls[0].
    ASSERT_EQ(calls.size(), 1u);
    const secmech_recorded_call &call = calls[0];
    EXPECT_STREQ(call.name, forwarder.name);
    // Stops here on a wrong count, so that the loop below compares only positions the row really
    // describes.
    ASSERT_EQ(call.argument_count, forwarder.argument_count);
    for (uint32_t i = 0; i < call.argument_count; ++i) {
      // Position 0 is the address of this test's own variable when there is a minor status. For
      // gss_get_mic the expected words are that address, then 0x1001, 0x1002, 0x1003 and 0x1004.
      uint64_t expected = i == 0 && forwarder.has_minor ? secmech_recording_word(&minor) : 0x1000u + i;
      EXPECT_EQ(call.arguments[i], expected) << "argument " << i;
    }
    EXPECT_EQ(major, call.result);
    if (forwarder.has_minor) {
      // Two separate facts: secmech wrote a minor status, and that same value is what the caller
      // now sees.
      EXPECT_EQ(call.minor_written, 1);
      EXPECT_EQ(minor, call.minor);
    } else {
      EXPECT_EQ(minor, 0xDEADBEEFu);
    }
  }
}

// One log clearing and one minor variable serve all the calls, so the two checks at the end cover
// every stub at once.
TEST(MechfrontForwardTest, StubsFailWithoutReachingSecmechOrTouchingMinor) {
  secmech_recording_clear();
  OM_uint32 minor = 0xABCD1234;
  // The literal is the number programs receive: routine error 13 in the upper half, 13 << 16 =
  // 0x000D0000, which is GSS_S_FAILURE.
  EXPECT_EQ(gss_sign(&minor, F(1), 2, F(3), F(4)), 0x000D0000u);
  EXPECT_EQ(gss_verify(&minor, F(1), F(2), F(3), F(4)), 0x000D0000u);
  EXPECT_EQ(gss_str_to_oid(&minor, F(1), F(2)), 0x000D0000u);
  EXPECT_EQ(gss_inquire_mechs_for_name(&minor, F(1), F(2)), 0x000D0000u);
  EXPECT_EQ(gss_krb5_get_tkt_flags(&minor, F(1), F(2)), 0x000D0000u);
  // With null for every pointer, the stub must still answer, so it may not write through the minor
  // status pointer.
  EXPECT_EQ(gss_sign(nullptr, nullptr, 0, nullptr, nullptr), GSS_S_FAILURE);
  EXPECT_EQ(minor, 0xABCD1234u);
  EXPECT_EQ(secmech_recording_count(), 0u);
}

// A principal object of the form callers hand in: secmech finds its principal 40 bytes from the start.
struct PrincipalObject {
  // Large enough that offset 40 lies inside the object. The tests compare addresses only, so the
  // contents stay zero.
  unsigned char bytes[64];
};

TEST(MechfrontImportNameTest, PrincipalObjectReachesSecmechAt40AndTheCallerBufferStays) {
  PrincipalObject object = {};
  // There are two steps to the object: the buffer's value points to this variable, and this
  // variable holds the object's address. That is why the buffer length is the size of a pointer,
  // not of the object.
  void *object_address = &object;
  gss_buffer_desc buffer = {sizeof object_address, &object_address};
  for (int round = 0; round < 2; ++round) {  // Importing twice from one buffer gives the same name twice.
    SCOPED_TRACE(round);
    // Each round needs an empty log, or the second would find two imports.
    secmech_recording_clear();
    OM_uint32 minor = 0;
    gss_name_t name = nullptr;
    OM_uint32 major = gss_import_name(&minor, &buffer, gss_nt_krb5_principal, &name);
    std::vector<secmech_recorded_call> imports = CallsOf("gss_import_name");
    ASSERT_EQ(imports.size(), 1u);
    const secmech_recorded_call &call = imports[0];
    EXPECT_NE(call.arguments[1], secmech_recording_word(&buffer));  // A descriptor of mechfront's own.
    // The descriptor secmech received was a local of gss_import_name and is gone by now, so its
    // fields are checked in the record and not through arguments[1].
    ASSERT_EQ(call.has_buffer, 1);
    EXPECT_EQ(call.buffer.length, sizeof object_address);
    EXPECT_EQ(call.buffer.value, object.bytes + 40);
    EXPECT_EQ(call.arguments[0], secmech_recording_word(&minor));
    EXPECT_EQ(call.arguments[2], secmech_recording_word(gss_nt_krb5_principal));
    EXPECT_EQ(call.arguments[3], secmech_recording_word(&name));
    EXPECT_EQ(major, call.result);
    EXPECT_EQ(minor, call.minor);
    // Had the caller's buffer been changed in place, the second round would read zero bytes at
    // object + 40 as the address and be refused with GSS_S_BAD_NAME.
    EXPECT_EQ(buffer.length, sizeof object_address);
    EXPECT_EQ(buffer.value, &object_address);
    EXPECT_EQ(object_address, &object);
  }
}

TEST(MechfrontImportNameTest, NameTypesCompareByValue) {
  // A caller's own descriptor with the principal-object octets is adapted too.
  unsigned char octets[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 0x02};
  // Its address differs from the one in gss_nt_krb5_principal and only the octets agree, so a
  // comparison of pointers would send the buffer on unadapted.
  gss_OID_desc own_type = {sizeof octets, octets};
  PrincipalObject object = {};
  void *object_address = &object;
  // Only the first sizeof(void *) bytes are copied out by gss_import_name, so the larger length is
  // passed along without being used for reading.
  gss_buffer_desc buffer = {16, &object_address};  // Longer than an address: the caller's length is kept.
  secmech_recording_clear();
  OM_uint32 minor = 0;
  // A null output name is secmech's to judge on this path; gss_import_name hands it on unexamined.
  gss_import_name(&minor, &buffer, &own_type, nullptr);
  std::vector<secmech_recorded_call> imports = CallsOf("gss_import_name");
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].buffer.value, object.bytes + 40);
  EXPECT_EQ(imports[0].buffer.length, 16u);
  // The caller's descriptor itself goes to secmech, not the exported constant it was found equal
  // to.
  EXPECT_EQ(imports[0].arguments[2], secmech_recording_word(&own_type));
}

TEST(MechfrontImportNameTest, OtherNameTypesPassTheCallerBufferThrough) {
  char text[] = "host@example.org";
  // The length leaves out the terminating null: 16 characters. That is long enough to hold an
  // address, so the name type alone keeps this buffer from being adapted.
  gss_buffer_desc buffer = {sizeof text - 1, text};
  // GSS_KRB5_NT_PRINCIPAL_NAME differs from the principal-object type in its last octet only, and
  // GSS_C_NO_OID checks that an absent type counts as different.
  gss_OID types[] = {GSS_KRB5_NT_PRINCIPAL_NAME, GSS_C_NT_HOSTBASED_SERVICE, GSS_C_NT_USER_NAME,
                     GSS_C_NO_OID};
  for (gss_OID type : types) {
    secmech_recording_clear();
    OM_uint32 minor = 0;
    gss_name_t name = nullptr;
    OM_uint32 major = gss_import_name(&minor, &buffer, type, &name);
    std::vector<secmech_recorded_call> imports = CallsOf("gss_import_name");
    ASSERT_EQ(imports.size(), 1u);
    // The very same descriptor arrives, where a principal object would bring a new one.
    EXPECT_EQ(imports[0].arguments[1], secmech_recording_word(&buffer));
    EXPECT_EQ(imports[0].arguments[2], secmech_recording_word(type));
    EXPECT_EQ(imports[0].buffer.value, text);
    EXPECT_EQ(major, imports[0].result);
    EXPECT_EQ(minor, imports[0].minor);
  }
}

TEST(MechfrontImportNameTest, UnreadablePrincipalObjectBuffersAreRefused) {
  void *null_object = nullptr;
  // Addresses that must never be read: a made-up one, and a real one of too short data.
  gss_buffer_desc no_value = {8, nullptr};
  // One byte short of an address. The length must be tested before the copy, because reading at
  // 0x10 would fault.
  gss_buffer_desc short_data = {sizeof(void *) - 1, reinterpret_cast<void *>(static_cast<uintptr_t>(0x10))};
  gss_buffer_desc empty_data = {0, reinterpret_cast<void *>(static_cast<uintptr_t>(0x10))};
  // Readable and long enough, so it passes the earlier checks and is refused only for the null it
  // holds; otherwise secmech would be given address 40.
  gss_buffer_desc null_object_data = {sizeof null_object, &null_object};
  struct Case {
    const char *label;
    gss_buffer_t buffer;
    OM_uint32 major;
  } cases[] = {
      {"no buffer", GSS_C_NO_BUFFER, GSS_S_CALL_INACCESSIBLE_READ},
      {"no value", &no_value, GSS_S_CALL_INACCESSIBLE_READ},
      {"shorter than an address", &short_data, GSS_S_BAD_NAME},
      {"empty", &empty_data, GSS_S_BAD_NAME},
      {"null object", &null_object_data, GSS_S_BAD_NAME},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    secmech_recording_clear();
    OM_uint32 minor = 0xDEADBEEF;
    // A made-up handle that must be overwritten with GSS_C_NO_NAME, so a caller never mistakes an
    // old value for a new name.
    gss_name_t name = reinterpret_cast<gss_name_t>(static_cast<uintptr_t>(0x99));
    EXPECT_EQ(gss_import_name(&minor, c.buffer, gss_nt_krb5_principal, &name), c.major);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(name, GSS_C_NO_NAME);
    EXPECT_TRUE(CallsOf("gss_import_name").empty());
    // The refusal has to skip absent outputs and still return the same status.
    EXPECT_EQ(gss_import_name(nullptr, c.buffer, gss_nt_krb5_principal, nullptr), c.major);
  }
}

TEST(MechfrontImportNameTest, ComparesWithWhatTheVariableHoldsAtTheCall) {
  // Programs may point the exported variable elsewhere; the adaptation follows it.
  gss_OID saved = gss_nt_krb5_principal;
  // From here the user-name type is the one that gets adapted, and the former principal-object
  // type is an ordinary one.
  gss_nt_krb5_principal = GSS_C_NT_USER_NAME;
  PrincipalObject object = {};
  void *object_address = &object;
  gss_buffer_desc buffer = {sizeof object_address, &object_address};
  secmech_recording_clear();
  gss_import_name(nullptr, &buffer, GSS_C_NT_USER_NAME, nullptr);
  gss_import_name(nullptr, &buffer, saved, nullptr);
  // Restored before the first ASSERT, since a failing ASSERT leaves the function at once and later
  // tests would inherit the changed variable.
  gss_nt_krb5_principal = saved;
  std::vector<secmech_recorded_call> imports = CallsOf("gss_import_name");
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[0].buffer.value, object.bytes + 40);
  // The second import used the saved type, which no longer matches, so the buffer's value arrives
  // without the added 40.
  EXPECT_EQ(imports[1].buffer.value, &object_address);
}

}  // namespace
