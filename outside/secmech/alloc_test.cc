// Out of memory: every allocation of each operation fails in turn; the operation answers GSS_S_FAILURE with
// the "out of memory" minor status, hands out nothing and keeps nothing (LeakSanitizer checks the last part).
// Built from the library's sources over the runtime with the allocation-failure switch.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "contracts/secmech.h"
#include "outside/secmech/test_support.h"
#include "runtime/memory.h"
#include "runtime/testing/alloc_failure.h"

namespace {

using secmech_test::Buffer;
using secmech_test::MinorText;
using secmech_test::Name;
using secmech_test::OidSet;
using secmech_test::Text;

// Drives the library's name, set, text and registration calls while allocations are made to fail.
// The first two tests hand each operation to Walk, which moves the failure one allocation further
// on every pass and ends at the first pass without one. The last two place the failure themselves,
// because one call returns no status and the other is checked for what a thread keeps afterwards.
// Fixtures are made before any failure is armed, so a failure can only hit the operation under
// test.
gss_OID_desc user_name = SECMECH_TEST_OID(SECMECH_OID_NT_USER_NAME);
gss_OID_desc hostbased = SECMECH_TEST_OID(SECMECH_OID_NT_HOSTBASED_SERVICE);
gss_OID_desc principal_name = SECMECH_TEST_OID(SECMECH_OID_KRB5_NT_PRINCIPAL_NAME);
gss_OID_desc export_name = SECMECH_TEST_OID(SECMECH_OID_NT_EXPORT_NAME);
gss_OID_desc mech_krb5 = SECMECH_TEST_OID(SECMECH_OID_KRB5_MECHANISM);

// Runs `operation` with its n-th allocation failing, n = 0, 1, ... until it runs without an injected failure.
// The operation returns its major status and releases whatever it was handed on success.
void Walk(const char *label, const std::function<OM_uint32(OM_uint32 *minor)> &operation) {
  SCOPED_TRACE(label);
  // An operation with two allocations runs three times: n = 0 fails the first, n = 1 the second,
  // and n = 2 completes untouched and ends the loop.
  for (long n = 0;; ++n) {
    OM_uint32 minor = 0;
    OM_uint32 major;
    long failures;
    {
      // The inner block disarms the failure before the status is checked, because MinorText may
      // need memory of its own. The count has to be read while the guard still exists.
      ScopedAllocFailure failure(n);
      major = operation(&minor);
      failures = failure.failures();
    }
    // No injected failure means n has passed the last allocation, so this run must succeed. Ending
    // already at n = 0 would mean that nothing was tested, hence the check on n.
    if (failures == 0) {
      EXPECT_EQ(major, GSS_S_COMPLETE);
      EXPECT_GT(n, 0) << "the operation allocates nothing";
      return;
    }
    EXPECT_EQ(major, GSS_S_FAILURE) << "allocation " << n;
    EXPECT_EQ(MinorText(minor), "Out of memory in the GSS-API library") << "allocation " << n;
  }
}

TEST(AllocTest, NameOperationsFailCleanly) {
  Name alice, service;
  OM_uint32 minor = 0;
  gss_buffer_desc alice_text = Text("alice@EXAMPLE.ORG");
  gss_buffer_desc service_text = Text("host@db");
  ASSERT_EQ(gss_import_name(&minor, &alice_text, &principal_name, alice.out()), GSS_S_COMPLETE);
  ASSERT_EQ(gss_import_name(&minor, &service_text, &hostbased, service.out()), GSS_S_COMPLETE);
  Buffer token;
  ASSERT_EQ(gss_export_name(&minor, alice.get(), token.out()), GSS_S_COMPLETE);

  Walk("import user name", [](OM_uint32 *m) {
    gss_buffer_desc text = Text("alice");
    Name name;
    OM_uint32 major = gss_import_name(m, &text, &user_name, name.out());
    // Status and output must agree in both directions: a name on success, and none after a
    // failure.
    EXPECT_EQ(major == GSS_S_COMPLETE, name.get() != GSS_C_NO_NAME);
    return major;
  });
  Walk("import host-based service", [](OM_uint32 *m) {
    gss_buffer_desc text = Text("host@db.example.org");
    Name name;
    OM_uint32 major = gss_import_name(m, &text, &hostbased, name.out());
    EXPECT_EQ(major == GSS_S_COMPLETE, name.get() != GSS_C_NO_NAME);
    return major;
  });
  // The token is captured by reference and stays owned by the test, so every pass imports the same
  // bytes.
  Walk("import exported name", [&token](OM_uint32 *m) {
    gss_buffer_desc input = token.get();
    Name name;
    return gss_import_name(m, &input, &export_name, name.out());
  });
  Walk("duplicate", [&service](OM_uint32 *m) {
    Name name;
    return gss_duplicate_name(m, service.get(), name.out());
  });
  Walk("canonicalize", [&service](OM_uint32 *m) {
    Name name;
    return gss_canonicalize_name(m, service.get(), &mech_krb5, name.out());
  });
  Walk("export", [&alice](OM_uint32 *m) {
    Buffer out;
    OM_uint32 major = gss_export_name(m, alice.get(), out.out());
    EXPECT_EQ(major == GSS_S_COMPLETE, out.get().value != nullptr);
    return major;
  });
  Walk("display", [&alice](OM_uint32 *m) {
    Buffer out;
    return gss_display_name(m, alice.get(), out.out(), nullptr);
  });
}

TEST(AllocTest, SetAndTextOperationsFailCleanly) {
  // Each pass starts from a new set, so members added in a pass that failed do not carry over.
  Walk("set with two members", [](OM_uint32 *m) {
    OidSet set;
    OM_uint32 major = gss_create_empty_oid_set(m, set.out());
    if (major != GSS_S_COMPLETE) return major;
    major = gss_add_oid_set_member(m, &mech_krb5, set.out());
    if (major != GSS_S_COMPLETE) {
      // A failed first add must leave the set as it was, valid and empty.
      EXPECT_EQ(set.get()->count, 0u);
      return major;
    }
    major = gss_add_oid_set_member(m, &user_name, set.out());
    // When the second add fails, the first member must still be there, so the count is 1 rather
    // than 0 or 2.
    EXPECT_EQ(set.get()->count, major == GSS_S_COMPLETE ? 2u : 1u);
    return major;
  });
  Walk("indicate mechanisms", [](OM_uint32 *m) {
    OidSet set;
    OM_uint32 major = gss_indicate_mechs(m, set.out());
    EXPECT_EQ(major == GSS_S_COMPLETE, set.get() != GSS_C_NO_OID_SET);
    return major;
  });
  Walk("name types", [](OM_uint32 *m) {
    OidSet set;
    return gss_inquire_names_for_mech(m, &mech_krb5, set.out());
  });
  Walk("text form", [](OM_uint32 *m) {
    Buffer text;
    return gss_oid_to_str(m, &mech_krb5, text.out());
  });
  Walk("status text", [](OM_uint32 *m) {
    Buffer text;
    OM_uint32 context = 0;
    return gss_display_status(m, GSS_S_BAD_NAME, GSS_C_GSS_CODE, GSS_C_NO_OID, &context, text.out());
  });
}

TEST(AllocTest, RegistrationAddsNothingWithoutMemory) {
  et_list *list = nullptr;
  {
    // The call returns no status, so the untouched list is the evidence. Exactly one failure also
    // shows that it gives up without trying to allocate again.
    ScopedAllocFailure failure(0);
    initialize_secctx_error_table_r(&list);
    EXPECT_EQ(failure.failures(), 1);
  }
  EXPECT_EQ(list, nullptr);
  initialize_secctx_error_table_r(&list);
  ASSERT_NE(list, nullptr);
  // The list entry came from the runtime's allocator, so it goes back through rt_free.
  rt_free(list);
}

TEST(AllocTest, AThreadWithoutRoomForItsCacheNameChangesNothing) {
  // The cache name belongs to a thread, so a new thread starts without one set by another test.
  // Joining at once keeps the lambda's checks inside this test.
  std::thread([] {
    OM_uint32 minor = 0;
    const char *previous = "untouched";
    {
      // With the persistent switch, allocations go on failing after the first, so a second attempt
      // inside the call cannot hide the failure.
      ScopedAllocFailure failure(0, /*persistent=*/true);
      EXPECT_EQ(gss_krb5_ccache_name(&minor, "FILE:/tmp/never", &previous), GSS_S_FAILURE);
      EXPECT_GT(failure.failures(), 0);
    }
    EXPECT_EQ(MinorText(minor), "Out of memory in the GSS-API library");
    EXPECT_STREQ(previous, "untouched");
    // With memory back, the thread's name is still the default one.
    ASSERT_EQ(gss_krb5_ccache_name(&minor, "FILE:/tmp/now", &previous), GSS_S_COMPLETE);
    // The previous name reported here is the one in force before this call, so it would reveal a
    // name kept from the failed call.
    EXPECT_STRNE(previous, "FILE:/tmp/never");
    // A further call is the way to read back the name just set: it comes out as the previous one.
    ASSERT_EQ(gss_krb5_ccache_name(&minor, nullptr, &previous), GSS_S_COMPLETE);
    EXPECT_STREQ(previous, "FILE:/tmp/now");
  }).join();
}

}  // namespace
