// Running out of memory at every allocation of the library's calls: each call answers the out-of-memory code
// (or works), never aborts, and leaves nothing behind (LeakSanitizer watches under the sanitize preset).  The
// walk reaches every allocation because the library takes all its memory through the runtime's forwarders:
// every use of the C++ allocation operators during the calls is counted, and there must be none.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "outside/quenwick/tests/creds_helpers.h"
#include "runtime/testing/alloc_failure.h"
#include "runtime/testing/operator_count.h"

namespace {

constexpr char kConfig[] =
    "[libdefaults]\n"
    "  default_realm = EXAMPLE.ORG\n"
    "  ticket_lifetime = 10h\n"
    "  default_cc_name = MEMORY:walk-default\n"
    "[realms]\n"
    "  EXAMPLE.ORG = {\n"
    "    kdc = \"kdc.example.org\"\n"
    "  }\n"
    "[plugins]\n"
    "  ccache_search_default = false\n";

bool OutOfMemory(krb5_error_code code) { return code == KRB5_ENOMEM || code == KRB5_CC_NOMEM; }

// Runs `call` with the n-th allocation failing, for n = 0, 1, 2 ... until a run sees no injected failure,
// which must succeed.  Every other run must answer an out-of-memory code.  `call` releases what a successful
// run made and checks that a failed one handed nothing out.
template <typename Call>
void WalkAllocations(const char *what, Call call) {
  for (long n = 0;; ++n) {
    ScopedAllocFailure failure(n);
    long operator_allocations;
    krb5_error_code rc;
    {
      rt_testing::ScopedOperatorCount count;
      rc = call();
      operator_allocations = count.allocations();
    }
    EXPECT_EQ(operator_allocations, 0) << what << ": C++ allocations escape the walk";
    if (failure.failures() == 0) {
      EXPECT_EQ(rc, 0) << what;
      return;
    }
    EXPECT_TRUE(OutOfMemory(rc)) << what << ", allocation " << n << ": " << rc;
  }
}

TEST(AllocWalkTest, ContextsWithTheirConfiguration) {
  qwtest::ScopedConfig config(kConfig);
  WalkAllocations("krb5_init_context", [] {
    krb5_context context = reinterpret_cast<krb5_context>(1);
    krb5_error_code rc = krb5_init_context(&context);
    if (rc == 0) {
      EXPECT_EQ(krb5_config_get_time_default(context, nullptr, 0, "libdefaults", "ticket_lifetime", nullptr),
                36000);
      krb5_free_context(context);
    } else {
      EXPECT_EQ(context, nullptr);
    }
    return rc;
  });
}

TEST(AllocWalkTest, PrincipalsParsedUnparsedAndCopied) {
  qwtest::Context context(kConfig);
  krb5_principal source = qwtest::Principal(context, "host/a\\/b/c@EXAMPLE.ORG");
  WalkAllocations("krb5_parse_name", [&] {
    krb5_principal principal = nullptr;
    krb5_error_code rc = krb5_parse_name(context, "service/host.example.org/extra", &principal);
    if (rc == 0) krb5_free_principal(context, principal);
    EXPECT_TRUE(rc == 0 || principal == nullptr);
    return rc;
  });
  WalkAllocations("krb5_copy_principal", [&] {
    krb5_principal copy = nullptr;
    krb5_error_code rc = krb5_copy_principal(context, source, &copy);
    if (rc == 0) {
      EXPECT_TRUE(krb5_principal_compare(context, copy, source));
      krb5_free_principal(context, copy);
    }
    EXPECT_TRUE(rc == 0 || copy == nullptr);
    return rc;
  });
  WalkAllocations("krb5_unparse_name", [&] {
    char *text = nullptr;
    krb5_error_code rc = krb5_unparse_name(context, source, &text);
    if (rc == 0) {
      EXPECT_STREQ(text, "host/a\\/b/c@EXAMPLE.ORG");
      krb5_free_unparsed_name(context, text);
    }
    EXPECT_TRUE(rc == 0 || text == nullptr);
    return rc;
  });
  krb5_free_principal(context, source);
}

// A whole session of MEMORY calls, each walked on its own over the state the calls before it made.
TEST(AllocWalkTest, MemoryCacheCalls) {
  qwtest::Context context(kConfig);
  krb5_creds creds = qwtest::MakeCreds(context, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 5000);
  krb5_ccache cache = nullptr;
  WalkAllocations("krb5_cc_resolve", [&] {
    krb5_error_code rc = krb5_cc_resolve(context, "MEMORY:walk", &cache);
    EXPECT_TRUE(rc == 0 || cache == nullptr);
    return rc;
  });
  WalkAllocations("krb5_cc_initialize", [&] { return krb5_cc_initialize(context, cache, creds.client); });
  WalkAllocations("krb5_cc_store_cred", [&] { return krb5_cc_store_cred(context, cache, &creds); });
  WalkAllocations("krb5_cc_get_principal", [&] {
    krb5_principal principal = nullptr;
    krb5_error_code rc = krb5_cc_get_principal(context, cache, &principal);
    if (rc == 0) krb5_free_principal(context, principal);
    return rc;
  });
  WalkAllocations("iteration", [&] {
    krb5_cc_cursor cursor = nullptr;
    krb5_error_code rc = krb5_cc_start_seq_get(context, cache, &cursor);
    if (rc != 0) return rc;
    krb5_creds back;
    rc = krb5_cc_next_cred(context, cache, &cursor, &back);
    if (rc == 0) krb5_free_cred_contents(context, &back);
    krb5_cc_end_seq_get(context, cache, &cursor);
    return rc;
  });
  WalkAllocations("krb5_cc_retrieve_cred", [&] {
    krb5_creds found;
    memset(&found, 0, sizeof found);
    krb5_error_code rc = krb5_cc_retrieve_cred(context, cache, 0, &creds, &found);
    if (rc == 0) krb5_free_cred_contents(context, &found);
    return rc;
  });
  WalkAllocations("krb5_cc_get_full_name", [&] {
    char *name = nullptr;
    krb5_error_code rc = krb5_cc_get_full_name(context, cache, &name);
    if (rc == 0) {
      EXPECT_STREQ(name, "MEMORY:walk");
    }
    krb5_xfree(name);
    return rc;
  });
  WalkAllocations("collection", [&] {
    krb5_cccol_cursor cursor = nullptr;
    krb5_error_code rc = krb5_cccol_cursor_new(context, &cursor);
    if (rc != 0) return rc;
    krb5_ccache next = nullptr;
    while ((rc = krb5_cccol_cursor_next(context, cursor, &next)) == 0 && next != nullptr) {
      krb5_cc_close(context, next);
      next = nullptr;
    }
    krb5_cccol_cursor_free(context, &cursor);
    return rc;
  });
  WalkAllocations("krb5_cc_default_name", [&] {
    const char *name = krb5_cc_default_name(context);
    if (name != nullptr) {
      EXPECT_STREQ(name, "MEMORY:walk-default");
    }
    return name != nullptr ? 0 : KRB5_ENOMEM;
  });
  WalkAllocations("krb5_cc_new_unique", [&] {
    krb5_ccache unique = nullptr;
    krb5_error_code rc = krb5_cc_new_unique(context, "MEMORY", nullptr, &unique);
    if (rc == 0) krb5_cc_close(context, unique);
    return rc;
  });
  // A move within MEMORY renames the cache; the walk moves it back and forth.
  bool at_walk = true;
  WalkAllocations("krb5_cc_move", [&] {
    krb5_ccache from = nullptr;
    krb5_ccache to = nullptr;
    krb5_error_code rc = krb5_cc_resolve(context, at_walk ? "MEMORY:walk" : "MEMORY:moved", &from);
    if (rc == 0) rc = krb5_cc_resolve(context, at_walk ? "MEMORY:moved" : "MEMORY:walk", &to);
    if (rc == 0) rc = krb5_cc_move(context, from, to);
    if (rc == 0) {
      at_walk = !at_walk;
    } else if (from != nullptr) {
      krb5_cc_close(context, from);
    }
    if (to != nullptr) krb5_cc_close(context, to);
    return rc;
  });
  WalkAllocations("krb5_cc_remove_cred", [&] {
    krb5_ccache handle = nullptr;
    krb5_error_code rc = krb5_cc_resolve(context, at_walk ? "MEMORY:walk" : "MEMORY:moved", &handle);
    if (rc == 0) rc = krb5_cc_store_cred(context, handle, &creds);
    if (rc == 0) rc = krb5_cc_remove_cred(context, handle, 0, &creds);
    if (handle != nullptr) krb5_cc_close(context, handle);
    return rc;
  });
  krb5_cc_destroy(context, cache);
  krb5_free_cred_contents(context, &creds);
}

TEST(AllocWalkTest, MessagesKeptAndHandedOut) {
  qwtest::Context context(kConfig);
  WalkAllocations("messages", [&] {
    krb5_set_error_message(context, KRB5_CC_IO, "Cannot read %s: %d", "MEMORY:x", 42);
    const char *text = krb5_get_error_message(context, KRB5_CC_IO);
    bool whole = strcmp(text, "Cannot read MEMORY:x: 42") == 0;
    krb5_free_error_message(context, text);
    // A message that could not be kept leaves the code's own text; one that cannot be copied out, a fixed
    // one.
    return whole ? 0 : KRB5_ENOMEM;
  });
}

}  // namespace
