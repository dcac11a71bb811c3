// Credentials, security contexts and per-message protection: the library has none, so every call answers
// GSS_S_NO_CRED or GSS_S_UNAVAILABLE with its outputs set empty; and the per-thread cache name.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "contracts/quenwick.h"
#include "contracts/secmech.h"
#include "outside/secmech/test_support.h"
#include "platform/win32.h"

namespace {

using secmech_test::MinorText;
using secmech_test::Name;
using secmech_test::Text;

// Outputs filled with garbage before each call, so the test sees which the call set empty.
struct Outputs {
  Outputs() {
    // The object's own address serves as a handle that is certainly not null. It is only compared,
    // so no real name, credential or context has to exist behind it.
    gss_name_t junk_name = reinterpret_cast<gss_name_t>(this);
    name = other_name = junk_name;
    oid = reinterpret_cast<gss_OID>(this);
    set = reinterpret_cast<gss_OID_set>(this);
    cred = delegated = reinterpret_cast<gss_cred_id_t>(this);
    imported = reinterpret_cast<gss_ctx_id_t>(this);
    // Outputs has no destructor, so this false length and pointer are not handed to
    // gss_release_buffer. An owner such as Buffer would try to release them.
    buffer = {99, this};
    flags = time = time2 = qop = 99;
    state = state2 = state3 = 99;
    usage = 99;
    kctx = this;
  }
  gss_name_t name, other_name;
  gss_OID oid;
  gss_OID_set set;
  gss_cred_id_t cred, delegated;
  // The context is the one handle that starts empty, because several calls read it as input before
  // they write it. Garbage here would claim that a context exists.
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_ctx_id_t imported;
  gss_buffer_desc buffer;
  OM_uint32 flags, time, time2, qop;
  int state, state2, state3;
  gss_cred_usage_t usage;
  void *kctx;
};

TEST(StubTest, EveryCallAnswersWithEmptyOutputs) {
  // Some of the lambdas below hold this buffer by reference, so it has to live as long as the
  // table of cases.
  gss_buffer_desc token = Text("token");
  // Each case pairs a call with the major status expected and a check of the outputs that this
  // call was given. Fields the call does not receive keep their garbage, so a check must name only
  // its own outputs. A call without outputs has a check that is simply true.
  struct Case {
    const char *name;
    OM_uint32 major;
    // std::function gives lambdas with and without a capture one common type, so they fit in the
    // same array.
    std::function<OM_uint32(OM_uint32 *, Outputs &)> call;
    std::function<bool(const Outputs &)> outputs_empty;
  } cases[] = {
      {"gss_acquire_cred", GSS_S_NO_CRED,
       [](OM_uint32 *m, Outputs &o) {
         return gss_acquire_cred(m, GSS_C_NO_NAME, 0, GSS_C_NO_OID_SET, GSS_C_INITIATE, &o.cred, &o.set, &o.time);
       },
       [](const Outputs &o) { return o.cred == GSS_C_NO_CREDENTIAL && o.set == GSS_C_NO_OID_SET && o.time == 0; }},
      {"gss_add_cred", GSS_S_NO_CRED,
       [](OM_uint32 *m, Outputs &o) {
         return gss_add_cred(m, GSS_C_NO_CREDENTIAL, GSS_C_NO_NAME, GSS_C_NO_OID, GSS_C_BOTH, 0, 0, &o.cred, &o.set,
                             &o.time, &o.time2);
       },
       [](const Outputs &o) {
         return o.cred == GSS_C_NO_CREDENTIAL && o.set == GSS_C_NO_OID_SET && o.time == 0 && o.time2 == 0;
       }},
      {"gss_inquire_cred", GSS_S_NO_CRED,
       [](OM_uint32 *m, Outputs &o) { return gss_inquire_cred(m, GSS_C_NO_CREDENTIAL, &o.name, &o.time, &o.usage, &o.set); },
       [](const Outputs &o) {
         return o.name == GSS_C_NO_NAME && o.time == 0 && o.usage == 0 && o.set == GSS_C_NO_OID_SET;
       }},
      {"gss_inquire_cred_by_mech", GSS_S_NO_CRED,
       [](OM_uint32 *m, Outputs &o) {
         return gss_inquire_cred_by_mech(m, GSS_C_NO_CREDENTIAL, GSS_C_NO_OID, &o.name, &o.time, &o.time2, &o.usage);
       },
       [](const Outputs &o) { return o.name == GSS_C_NO_NAME && o.time == 0 && o.time2 == 0 && o.usage == 0; }},
      {"gss_krb5_copy_ccache", GSS_S_NO_CRED,
       [](OM_uint32 *m, Outputs &) { return gss_krb5_copy_ccache(m, GSS_C_NO_CREDENTIAL, nullptr); },
       [](const Outputs &) { return true; }},
      {"gss_krb5_set_allowable_enctypes", GSS_S_NO_CRED,
       [](OM_uint32 *m, Outputs &) {
         krb5_enctype types[] = {18, 17};
         return gss_krb5_set_allowable_enctypes(m, GSS_C_NO_CREDENTIAL, 2, types);
       },
       [](const Outputs &) { return true; }},
      {"gss_init_sec_context", GSS_S_NO_CRED,
       [](OM_uint32 *m, Outputs &o) {
         // A valid target is needed to get as far as GSS_S_NO_CRED: without a name the call
         // answers GSS_S_BAD_NAME, as MissingBuffersAreReadErrors shows. The owner releases the
         // name when the lambda returns.
         Name target;
         gss_buffer_desc text = Text("host@server");
         gss_OID_desc hostbased = SECMECH_TEST_OID(SECMECH_OID_NT_HOSTBASED_SERVICE);
         // The import has a minor status of its own because m is null in the second run of each
         // case, and the import must still succeed there.
         OM_uint32 own = 0;
         // This value matches neither status the loop expects, so a failed import shows up as a
         // wrong result and is not taken for the answer of the call under test.
         if (gss_import_name(&own, &text, &hostbased, target.out()) != 0) return 0xFFFFFFFFu;
         return gss_init_sec_context(m, GSS_C_NO_CREDENTIAL, &o.context, target.get(), GSS_C_NO_OID,
                                     GSS_C_MUTUAL_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, &o.oid,
                                     &o.buffer, &o.flags, &o.time);
       },
       [](const Outputs &o) {
         // The context began empty, so this part checks that the call made none; the other fields
         // held garbage and must have been cleared.
         return o.context == GSS_C_NO_CONTEXT && o.oid == GSS_C_NO_OID && o.buffer.length == 0 &&
                o.buffer.value == nullptr && o.flags == 0 && o.time == 0;
       }},
      {"gss_accept_sec_context", GSS_S_NO_CRED,
       [&token](OM_uint32 *m, Outputs &o) {
         // No credential is passed, yet the token has to be readable: a null token is answered
         // with a read error before the lack of credentials matters.
         return gss_accept_sec_context(m, &o.context, GSS_C_NO_CREDENTIAL, &token, GSS_C_NO_CHANNEL_BINDINGS, &o.name,
                                       &o.oid, &o.buffer, &o.flags, &o.time, &o.delegated);
       },
       [](const Outputs &o) {
         return o.name == GSS_C_NO_NAME && o.oid == GSS_C_NO_OID && o.buffer.value == nullptr && o.flags == 0 &&
                o.time == 0 && o.delegated == GSS_C_NO_CREDENTIAL;
       }},
      {"gss_process_context_token", GSS_S_UNAVAILABLE,
       [&token](OM_uint32 *m, Outputs &) { return gss_process_context_token(m, GSS_C_NO_CONTEXT, &token); },
       [](const Outputs &) { return true; }},
      {"gss_context_time", GSS_S_UNAVAILABLE,
       [](OM_uint32 *m, Outputs &o) { return gss_context_time(m, GSS_C_NO_CONTEXT, &o.time); },
       [](const Outputs &o) { return o.time == 0; }},
      {"gss_inquire_context", GSS_S_UNAVAILABLE,
       [](OM_uint32 *m, Outputs &o) {
         return gss_inquire_context(m, GSS_C_NO_CONTEXT, &o.name, &o.other_name, &o.time, &o.oid, &o.flags, &o.state,
                                    &o.state2);
       },
       [](const Outputs &o) {
         return o.name == GSS_C_NO_NAME && o.other_name == GSS_C_NO_NAME && o.time == 0 && o.oid == GSS_C_NO_OID &&
                o.flags == 0 && o.state == 0 && o.state2 == 0;
       }},
      {"gss_wrap_size_limit", GSS_S_UNAVAILABLE,
       [](OM_uint32 *m, Outputs &o) { return gss_wrap_size_limit(m, GSS_C_NO_CONTEXT, 1, 0, 1000, &o.time); },
       [](const Outputs &o) { return o.time == 0; }},
      {"gss_delete_sec_context", GSS_S_NO_CONTEXT,
       [](OM_uint32 *m, Outputs &o) { return gss_delete_sec_context(m, &o.context, &o.buffer); },
       [](const Outputs &o) { return o.buffer.length == 0 && o.buffer.value == nullptr; }},
      {"gss_export_sec_context", GSS_S_UNAVAILABLE,
       [](OM_uint32 *m, Outputs &o) { return gss_export_sec_context(m, &o.context, &o.buffer); },
       [](const Outputs &o) { return o.buffer.length == 0 && o.buffer.value == nullptr; }},
      {"gss_import_sec_context", GSS_S_UNAVAILABLE,
       [&token](OM_uint32 *m, Outputs &o) { return gss_import_sec_context(m, &token, &o.imported); },
       [](const Outputs &o) { return o.imported == GSS_C_NO_CONTEXT; }},
      {"gss_get_mic", GSS_S_UNAVAILABLE,
       [&token](OM_uint32 *m, Outputs &o) { return gss_get_mic(m, GSS_C_NO_CONTEXT, 0, &token, &o.buffer); },
       [](const Outputs &o) { return o.buffer.length == 0 && o.buffer.value == nullptr; }},
      {"gss_verify_mic", GSS_S_UNAVAILABLE,
       [&token](OM_uint32 *m, Outputs &o) { return gss_verify_mic(m, GSS_C_NO_CONTEXT, &token, &token, &o.qop); },
       [](const Outputs &o) { return o.qop == 0; }},
      {"gss_wrap", GSS_S_UNAVAILABLE,
       [&token](OM_uint32 *m, Outputs &o) { return gss_wrap(m, GSS_C_NO_CONTEXT, 1, 0, &token, &o.state, &o.buffer); },
       [](const Outputs &o) { return o.state == 0 && o.buffer.length == 0 && o.buffer.value == nullptr; }},
      {"gss_unwrap", GSS_S_UNAVAILABLE,
       [&token](OM_uint32 *m, Outputs &o) {
         return gss_unwrap(m, GSS_C_NO_CONTEXT, &token, &o.buffer, &o.state, &o.qop);
       },
       [](const Outputs &o) { return o.state == 0 && o.qop == 0 && o.buffer.value == nullptr; }},
      {"gss_seal", GSS_S_UNAVAILABLE,
       [&token](OM_uint32 *m, Outputs &o) { return gss_seal(m, GSS_C_NO_CONTEXT, 1, 0, &token, &o.state, &o.buffer); },
       [](const Outputs &o) { return o.state == 0 && o.buffer.value == nullptr; }},
      {"gss_unseal", GSS_S_UNAVAILABLE,
       [&token](OM_uint32 *m, Outputs &o) {
         // The last output of gss_unseal is an int, where gss_unwrap takes an OM_uint32, so state3
         // stands in for qop here.
         return gss_unseal(m, GSS_C_NO_CONTEXT, &token, &o.buffer, &o.state, &o.state3);
       },
       [](const Outputs &o) { return o.state == 0 && o.state3 == 0 && o.buffer.value == nullptr; }},
      {"gss_krb5_export_lucid_sec_context", GSS_S_UNAVAILABLE,
       [](OM_uint32 *m, Outputs &o) { return gss_krb5_export_lucid_sec_context(m, &o.context, 1, &o.kctx); },
       [](const Outputs &o) { return o.kctx == nullptr; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh garbage for each case, so that an output cleared by an earlier call cannot hide one
    // that this call leaves alone.
    Outputs outputs;
    OM_uint32 minor = 0;
    EXPECT_EQ(c.call(&minor, outputs), c.major);
    EXPECT_TRUE(c.outputs_empty(outputs));
    // The minor status has to lead to a text of the library as well. If it had none, MinorText
    // would give "(no text)", which does not contain the word.
    EXPECT_NE(MinorText(minor).find("available"), std::string::npos) << MinorText(minor);
    // The second run passes no minor status, which outranks the usual answer. Only the major
    // status is checked, so what happens to these outputs is left open.
    Outputs unused;
    EXPECT_EQ(c.call(nullptr, unused), GSS_S_CALL_INACCESSIBLE_WRITE);
  }
}

TEST(StubTest, MissingBuffersAreReadErrors) {
  OM_uint32 minor = 0;
  // This empty buffer serves as an output and also as an input: a length of 0 with a null pointer
  // counts as readable, unlike the buffer below.
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  // A length of 4 with no data behind it cannot be read, so it is treated like a missing buffer.
  gss_buffer_desc broken = {4, nullptr};
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  // The null state pointer is not reported: the result holds the read error alone.
  EXPECT_EQ(gss_wrap(&minor, GSS_C_NO_CONTEXT, 0, 0, nullptr, nullptr, &out), GSS_S_CALL_INACCESSIBLE_READ);
  EXPECT_EQ(gss_unwrap(&minor, GSS_C_NO_CONTEXT, &broken, &out, nullptr, nullptr), GSS_S_CALL_INACCESSIBLE_READ);
  EXPECT_EQ(gss_get_mic(&minor, GSS_C_NO_CONTEXT, 0, nullptr, &out), GSS_S_CALL_INACCESSIBLE_READ);
  // The message is the empty buffer, which is acceptable, so the error comes from the missing
  // token.
  EXPECT_EQ(gss_verify_mic(&minor, GSS_C_NO_CONTEXT, &out, nullptr, nullptr), GSS_S_CALL_INACCESSIBLE_READ);
  EXPECT_EQ(gss_import_sec_context(&minor, nullptr, &context), GSS_S_CALL_INACCESSIBLE_READ);
  EXPECT_EQ(gss_accept_sec_context(&minor, &context, GSS_C_NO_CREDENTIAL, nullptr, GSS_C_NO_CHANNEL_BINDINGS, nullptr,
                                   nullptr, &out, nullptr, nullptr, nullptr),
            GSS_S_CALL_INACCESSIBLE_READ);
  // Two parts of the status are set at once: the calling error and the routine error lie in
  // separate fields, so a caller that compares with only one of them would miss this result.
  EXPECT_EQ(gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &context, GSS_C_NO_NAME, GSS_C_NO_OID, 0, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &out, nullptr, nullptr),
            GSS_S_CALL_INACCESSIBLE_READ | GSS_S_BAD_NAME);
  // Here the input is readable and the output buffer is missing, so the error turns from read to
  // write.
  EXPECT_EQ(gss_wrap(&minor, GSS_C_NO_CONTEXT, 0, 0, &out, nullptr, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  // A count of 2 promises entries that the null list does not have.
  EXPECT_EQ(gss_krb5_set_allowable_enctypes(&minor, GSS_C_NO_CREDENTIAL, 2, nullptr), GSS_S_CALL_INACCESSIBLE_READ);
  // This function has no minor status, so the major status is all there is to check. A name that
  // can be read gets the plain GSS_S_UNAVAILABLE below.
  EXPECT_EQ(krb5_gss_register_acceptor_identity(nullptr), GSS_S_CALL_INACCESSIBLE_READ);
  EXPECT_EQ(krb5_gss_register_acceptor_identity("FILE:/etc/krb5.keytab"), GSS_S_UNAVAILABLE);
}

TEST(StubTest, ReleasingNothingSucceeds) {
  // The minor status starts at 5 so that the check for 0 proves the call wrote it.
  OM_uint32 minor = 5;
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  EXPECT_EQ(gss_release_cred(&minor, &cred), GSS_S_COMPLETE);
  EXPECT_EQ(minor, 0u);
  // Any address will do for a handle the library did not make. It must be refused and left in
  // place, while the empty handle above is released with success.
  gss_cred_id_t foreign = reinterpret_cast<gss_cred_id_t>(&minor);
  EXPECT_EQ(gss_release_cred(&minor, &foreign), GSS_S_NO_CRED);
  EXPECT_EQ(foreign, reinterpret_cast<gss_cred_id_t>(&minor));
  // A null pointer to the handle is an error here, whereas the two functions below accept null as
  // nothing to release.
  EXPECT_EQ(gss_release_cred(&minor, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_krb5_free_lucid_sec_context(&minor, nullptr), GSS_S_COMPLETE);
  EXPECT_EQ(gss_release_buffer(&minor, nullptr), GSS_S_COMPLETE);
  // Releasing no buffer succeeds even without a minor status, unlike the calls in the table above,
  // which answer a null one with a write error.
  EXPECT_EQ(gss_release_buffer(nullptr, nullptr), GSS_S_COMPLETE);
  gss_buffer_desc empty = GSS_C_EMPTY_BUFFER;
  // The Buffer owner depends on this: its destructor releases an empty buffer whenever nothing was
  // handed out.
  EXPECT_EQ(gss_release_buffer(&minor, &empty), GSS_S_COMPLETE);
}

TEST(CacheNameTest, ReturnsTheNameBeforeTheCall) {
  OM_uint32 minor = 0;
  const char *previous = nullptr;
  // A known name is set first, because the name in effect before it depends on the environment and
  // on tests that ran earlier in this thread. The null third argument says that the old name is
  // not wanted.
  ASSERT_EQ(gss_krb5_ccache_name(&minor, "FILE:/tmp/first", nullptr), GSS_S_COMPLETE);
  ASSERT_EQ(gss_krb5_ccache_name(&minor, "MEMORY:second", &previous), GSS_S_COMPLETE);
  EXPECT_STREQ(previous, "FILE:/tmp/first");
  // A null name still hands back the name in effect, which is how these tests read it.
  ASSERT_EQ(gss_krb5_ccache_name(&minor, nullptr, &previous), GSS_S_COMPLETE);
  EXPECT_STREQ(previous, "MEMORY:second");
  EXPECT_EQ(gss_krb5_ccache_name(nullptr, "x", nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
}

TEST(CacheNameTest, TheNameHandedBackRestoresThePreviousOne) {
  // The usual save-and-restore: the text handed back is passed in again by the next call.
  OM_uint32 minor = 0;
  ASSERT_EQ(gss_krb5_ccache_name(&minor, "FILE:/tmp/first", nullptr), GSS_S_COMPLETE);
  const char *saved = nullptr;
  ASSERT_EQ(gss_krb5_ccache_name(&minor, "MEMORY:for-a-while", &saved), GSS_S_COMPLETE);
  // The text is checked before the next call, since that call hands back a name of its own and may
  // reuse the storage behind this pointer.
  ASSERT_STREQ(saved, "FILE:/tmp/first");
  const char *replaced = nullptr;
  // The new name may lie in the very storage used for handing back the old one. If the library
  // wrote "MEMORY:for-a-while" there before it read its input, it would set that name again, and
  // the last check of this round would not see "FILE:/tmp/first".
  ASSERT_EQ(gss_krb5_ccache_name(&minor, saved, &replaced), GSS_S_COMPLETE);
  EXPECT_STREQ(replaced, "MEMORY:for-a-while");
  const char *restored = nullptr;
  ASSERT_EQ(gss_krb5_ccache_name(&minor, nullptr, &restored), GSS_S_COMPLETE);
  EXPECT_STREQ(restored, "FILE:/tmp/first");
  // A restore of the name the call itself handed back, twice over, keeps it.
  ASSERT_EQ(gss_krb5_ccache_name(&minor, "MEMORY:again", nullptr), GSS_S_COMPLETE);
  // Setting the same name again makes the name in effect and the name handed back equal, so saved
  // now holds "MEMORY:again" too.
  ASSERT_EQ(gss_krb5_ccache_name(&minor, "MEMORY:again", &saved), GSS_S_COMPLETE);
  // The same variable is input and output: its old value is passed first, and the call then
  // replaces it.
  ASSERT_EQ(gss_krb5_ccache_name(&minor, saved, &saved), GSS_S_COMPLETE);
  EXPECT_STREQ(saved, "MEMORY:again");
  ASSERT_EQ(gss_krb5_ccache_name(&minor, nullptr, &restored), GSS_S_COMPLETE);
  EXPECT_STREQ(restored, "MEMORY:again");
}

#if !QW_PLATFORM_WINDOWS
// A default that the core library cannot work out is a failure, never "" handed back as the name in effect: a
// restore of "" would set an empty name.  Here the registry file is damaged, so the recorded default cannot
// be read; the thread's name stays as it was.
TEST(CacheNameTest, ADefaultThatCannotBeWorkedOutFailsAndChangesNothing) {
  // The file has to be written and closed before the thread starts, so that its content is on disk
  // when the registry is read.
  std::string damaged = testing::TempDir() + "secmech-damaged-registry";
  FILE *file = fopen(damaged.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("this is not a registry store\n", file);
  fclose(file);
  const char *kept = getenv("QW_REGISTRY_FILE");
  // The value is copied because setenv may invalidate the text that getenv returned. Afterwards
  // the pointer is used only to tell whether the variable was set.
  std::string saved_registry = kept != nullptr ? kept : "";
  // A new thread has set no name, so handing back the previous one forces the default to be worked
  // out. In the main thread an earlier test's name could be in effect and the failure would not
  // occur.
  std::thread([&] {
    OM_uint32 minor = 0;
    // The marker shows whether a failed call writes its output.
    const char *previous = "untouched";
    // The environment belongs to the whole process, so it has to be put back below. Until then the
    // checks are EXPECT and not ASSERT, since an ASSERT that fails returns at once and would leave
    // the damaged file in use for later tests.
    setenv("QW_REGISTRY_FILE", damaged.c_str(), 1);
    EXPECT_EQ(gss_krb5_ccache_name(&minor, "MEMORY:wanted", &previous), GSS_S_FAILURE);
    // Codes of the krb5 library are signed and the minor status is not, hence the cast.
    EXPECT_EQ(minor, static_cast<OM_uint32>(KRB5_CC_IO));
    EXPECT_STREQ(previous, "untouched");
    if (kept != nullptr) {
      setenv("QW_REGISTRY_FILE", saved_registry.c_str(), 1);
    } else {
      // A variable that was absent is removed again; an empty value would not be the same state.
      unsetenv("QW_REGISTRY_FILE");
    }
    // Nothing was set: the name in effect is still the default, which can be worked out again.
    ASSERT_EQ(gss_krb5_ccache_name(&minor, nullptr, &previous), GSS_S_COMPLETE);
    // The default differs between machines, so the test can only say what it must not be.
    EXPECT_STRNE(previous, "MEMORY:wanted");
    EXPECT_STRNE(previous, "");
  }).join();
  remove(damaged.c_str());
}
#endif

TEST(CacheNameTest, TooLongANameChangesNothing) {
  OM_uint32 minor = 0;
  ASSERT_EQ(gss_krb5_ccache_name(&minor, "FILE:/tmp/kept", nullptr), GSS_S_COMPLETE);
  // The limit is tested from both sides: 1024 characters are refused and 1023, which make 1024
  // with the terminator, are accepted below.
  std::string long_name(1024, 'x');
  EXPECT_EQ(gss_krb5_ccache_name(&minor, long_name.c_str(), nullptr), GSS_S_FAILURE);
  EXPECT_EQ(MinorText(minor), "The name is too long");
  const char *previous = nullptr;
  // The temporary string ends with this statement, so the library needs a copy of its own for the
  // name to be read back below.
  ASSERT_EQ(gss_krb5_ccache_name(&minor, long_name.substr(0, 1023).c_str(), &previous), GSS_S_COMPLETE);
  // The name handed back is the one from before the refused call, which shows that the refusal
  // left it in effect.
  EXPECT_STREQ(previous, "FILE:/tmp/kept");
  ASSERT_EQ(gss_krb5_ccache_name(&minor, nullptr, &previous), GSS_S_COMPLETE);
  EXPECT_EQ(std::string(previous), long_name.substr(0, 1023));
}

TEST(CacheNameTest, EachThreadHasItsOwnName) {
  OM_uint32 minor = 0;
  ASSERT_EQ(gss_krb5_ccache_name(&minor, "FILE:/tmp/main", nullptr), GSS_S_COMPLETE);
  std::string seen_by_other = "(unset)";
  std::thread other([&seen_by_other] {
    OM_uint32 own_minor = 0;
    const char *previous = nullptr;
    gss_krb5_ccache_name(&own_minor, "FILE:/tmp/other", &previous);
    // The text is copied inside the thread, because storage that belongs to a thread's names may
    // serve another thread once this one has ended.
    seen_by_other = previous != nullptr ? previous : "(null)";
  });
  other.join();
  // The other thread sees the default, which depends on the environment, so only the main thread's
  // name is ruled out.
  EXPECT_NE(seen_by_other, "FILE:/tmp/main");
  const char *previous = nullptr;
  ASSERT_EQ(gss_krb5_ccache_name(&minor, nullptr, &previous), GSS_S_COMPLETE);
  // The other thread set a name of its own in between, and this thread's name must have survived
  // it.
  EXPECT_STREQ(previous, "FILE:/tmp/main");
}

TEST(CacheNameTest, ALaterThreadNeverInheritsTheNameOfAnEndedOne) {
  // What a thread that set nothing is handed back: the default, in a thread of its own.
  std::string untouched;
  std::thread([&untouched] {
    OM_uint32 minor = 0;
    const char *previous = nullptr;
    if (gss_krb5_ccache_name(&minor, nullptr, &previous) == GSS_S_COMPLETE) untouched = previous;
  }).join();
  // Each thread is joined before the next one starts, so a record released by the ended thread is
  // free to be taken again. OwnThreadNames clears is_set when it hands out a record; without that,
  // round 1 could see "FILE:/tmp/ended-0".
  for (int round = 0; round < 4; ++round) {
    // The marker differs from the default, so a failed call cannot pass for a match.
    std::string seen = "(failed)";
    std::thread([&seen, round] {
      OM_uint32 minor = 0;
      const char *previous = nullptr;
      // The name is read before this thread sets its own, as only then can a leftover show.
      if (gss_krb5_ccache_name(&minor, nullptr, &previous) == GSS_S_COMPLETE) seen = previous;
      std::string own = "FILE:/tmp/ended-" + std::to_string(round);
      gss_krb5_ccache_name(&minor, own.c_str(), nullptr);
    }).join();
    EXPECT_EQ(seen, untouched) << "round " << round;
  }
}

TEST(CacheNameTest, AnEndedThreadHandsItsNamesOnToTheNextThread) {
  // Threads one after another, each setting a name and ending: the record that holds the first one's names
  // (where the text handed back lies) serves every later one, so the names take no more memory however many
  // threads have come and gone.
  std::set<const char *> records;
  for (int i = 0; i < 1000; ++i) {
    std::thread([&records, i] {
      OM_uint32 minor = 0;
      const char *previous = nullptr;
      std::string own = "MEMORY:thread-" + std::to_string(i);
      if (gss_krb5_ccache_name(&minor, own.c_str(), nullptr) == GSS_S_COMPLETE &&
          gss_krb5_ccache_name(&minor, nullptr, &previous) == GSS_S_COMPLETE && own == previous) {
        records.insert(previous);
      } else {
        records.insert(nullptr);
      }
    }).join();
  }
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(records.count(nullptr), 0u);
}

TEST(CacheNameTest, ThreadsStartingTogetherKeepTheirOwnNames) {
  // Waves of threads that start at once, set names and end, so that records are made, handed on and taken
  // again at the same moments.
  constexpr int kThreads = 8;
  for (int wave = 0; wave < 4; ++wave) {
    // There is one counter for each thread, and the vector keeps its size while they run, so the
    // threads write to separate elements and need no lock.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The loop variables are captured by value because they move on while the threads run; the
      // counters can be captured by reference because they outlive the join.
      threads.emplace_back([&wrong, t, wave] {
        OM_uint32 minor = 0;
        const char *previous = nullptr;
        for (int round = 0; round < 50; ++round) {
          // The name is unique across waves, threads and rounds, for example "MEMORY:2-5-17", so a
          // name from any other thread or an older round is recognised.
          std::string own =
              "MEMORY:" + std::to_string(wave) + "-" + std::to_string(t) + "-" + std::to_string(round);
          if (gss_krb5_ccache_name(&minor, own.c_str(), nullptr) != GSS_S_COMPLETE) ++wrong[t];
          // Giving way between setting and reading lets other threads run at the point where a
          // shared record would be overwritten.
          std::this_thread::yield();
          // Setting the same name again hands back the one in effect, which must still be this
          // thread's. The comparison is skipped when the call failed, as previous may then be null
          // or left over from an earlier round.
          if (gss_krb5_ccache_name(&minor, own.c_str(), &previous) != GSS_S_COMPLETE || own != previous)
            ++wrong[t];
        }
      });
    }
    // The join has to come before the counters are read. It also ends the whole wave, so the next
    // one can start on records that this one released.
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "wave " << wave << ", thread " << t;
  }
}

}  // namespace
