// The second process of the store's cross-process tests.  Commands:
//
//   store NAME PRINCIPAL COUNT PREFIX    opens NAME (creating it for PRINCIPAL when missing) and stores COUNT
//                                        Kerberos 5 credentials with servers "PREFIX/<i>@EXAMPLE.ORG"
//   storev4 NAME COUNT PREFIX            the same with version-4 credentials (service PREFIX)
//   hammer                               until killed: appends to the cache "grow" and recreates the cache
//                                        "swap" with one credential, over and over
//   lock NAME TYPE MARKER HOLD_MS        takes lock TYPE (2 read, 3 write) on NAME, creates the file MARKER,
//                                        holds the lock for HOLD_MS milliseconds and exits without unlocking
//   addkeep NAME PRINCIPAL COUNT PREFIX  creates NAME with CC_CREATE_KEEP_EXISTING (an existing cache is kept
//                                        as it is), then stores COUNT credentials as "store" does
//   rewrite NAME COUNT                   until killed: gives NAME COUNT credentials whose session keys are
//                                        kSessionKeyMark (creating it when missing), then removes and stores
//                                        one of them again and again, so that the cache is rewritten through a
//                                        temporary file over and over
//   churn PREFIX COUNT                   until killed: creates again, one after another at random, the caches
//                                        "PREFIX<i>" (i from 0000 to COUNT - 1, four digits)
//   cycle NAME                           creates NAME afresh, stores two credentials, removes one of them and
//                                        destroys the cache: each change the store makes to a cache once
//   looplock NAME MARKER                 until killed: takes the write lock of NAME, holds it for a millisecond
//                                        as a process busy with the cache would, lets it go and takes it again at
//                                        once, over and over; creates the file MARKER after the first time and
//                                        from then on writes in it, each time it holds the lock, how many times
//                                        it has had it
//
// Exit status 0 when every call succeeded; otherwise the first failing call and its result go to standard
// error and the status is 1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/testing/test_creds.h"

namespace {

apiCB *context = nullptr;

// The session key of every credential "rewrite" stores: a byte pattern the tests look for in the store's files.
constexpr char kSessionKeyMark[17] = "session-key-mark";

bool Check(const char *what, cc_result result) {
  if (result == CC_NOERROR) return true;
  fprintf(stderr, "krbcc64_helper: %s: %d\n", what, static_cast<int>(result));
  return false;
}

bool OpenOrCreate(const char *name, const char *principal, ccache_p **handle) {
  cc_result result = cc_open(context, name, CC_CRED_V5, 0, handle);
  if (result == CC_NO_EXIST) result = cc_create(context, name, principal, CC_CRED_V5, 0, handle);
  return Check("open", result);
}

int Store(const char *name, const char *principal, int count, const char *prefix, bool v4) {
  ccache_p *handle = nullptr;
  if (!OpenOrCreate(name, principal, &handle)) return 1;
  for (int i = 0; i < count; ++i) {
    char server[128];
    snprintf(server, sizeof server, "%s/%d@EXAMPLE.ORG", prefix, i);
    cc_result result;
    if (v4) {
      krbcc_testing::V4Sample sample("user", prefix, i);
      result = cc_store(context, handle, sample.Union());
    } else {
      krbcc_testing::V5Sample sample(principal, server, i);
      result = cc_store(context, handle, sample.Union());
    }
    if (!Check("store", result)) return 1;
  }
  return Check("close", cc_close(context, &handle)) ? 0 : 1;
}

int Hammer() {
  ccache_p *grow = nullptr;
  if (!OpenOrCreate("grow", "grow@EXAMPLE.ORG", &grow)) return 1;
  for (int i = 0;; ++i) {
    char server[64];
    snprintf(server, sizeof server, "host/%d@EXAMPLE.ORG", i);
    krbcc_testing::V5Sample sample("grow@EXAMPLE.ORG", server, i);
    if (!Check("store grow", cc_store(context, grow, sample.Union()))) return 1;
    ccache_p *swap = nullptr;
    char principal[64];
    snprintf(principal, sizeof principal, "p%d@EXAMPLE.ORG", i);
    if (!Check("create swap", cc_create(context, "swap", principal, CC_CRED_V5, 0, &swap))) return 1;
    krbcc_testing::V5Sample one(principal, "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG", i);
    if (!Check("store swap", cc_store(context, swap, one.Union()))) return 1;
    cc_close(context, &swap);
  }
}

int AddKeeping(const char *name, const char *principal, int count, const char *prefix) {
  ccache_p *handle = nullptr;
  if (!Check("create", cc_create(context, name, principal, CC_CRED_V5, CC_CREATE_KEEP_EXISTING, &handle))) return 1;
  for (int i = 0; i < count; ++i) {
    char server[128];
    snprintf(server, sizeof server, "%s/%d@EXAMPLE.ORG", prefix, i);
    krbcc_testing::V5Sample sample(principal, server, i);
    if (!Check("store", cc_store(context, handle, sample.Union()))) return 1;
  }
  return Check("close", cc_close(context, &handle)) ? 0 : 1;
}

// A credential of "rewrite": server "host/<i>@EXAMPLE.ORG", session key kSessionKeyMark.
struct MarkedSample {
  explicit MarkedSample(int i) : sample("rewrite@EXAMPLE.ORG", Server(i), i) {
    memcpy(key, kSessionKeyMark, sizeof key);
    sample.creds.keyblock = cc_data{18, sizeof key, key};
  }
  static const char *Server(int i) {
    static char server[64];
    snprintf(server, sizeof server, "host/%d@EXAMPLE.ORG", i);
    return server;
  }
  unsigned char key[16];
  krbcc_testing::V5Sample sample;
};

int Rewrite(const char *name, int count) {
  ccache_p *handle = nullptr;
  cc_result result = cc_open(context, name, CC_CRED_V5, 0, &handle);
  bool fresh = result == CC_NO_EXIST;
  if (fresh) result = cc_create(context, name, "rewrite@EXAMPLE.ORG", CC_CRED_V5, 0, &handle);
  if (!Check("open", result)) return 1;
  for (int i = 0; fresh && i < count; ++i) {
    MarkedSample marked(i);
    if (!Check("store", cc_store(context, handle, marked.sample.Union()))) return 1;
  }
  for (int i = 0;; i = (i + 1) % count) {
    MarkedSample marked(i);
    // A run killed while filling the cache left fewer credentials: a missing one is simply stored again.
    cc_result removed = cc_remove_cred(context, handle, marked.sample.Union());
    if (removed != CC_NOTFOUND && !Check("remove", removed)) return 1;
    if (!Check("store", cc_store(context, handle, marked.sample.Union()))) return 1;
  }
}

int Churn(const char *prefix, int count) {
  for (unsigned seed = 12345;;) {
    seed = seed * 1103515245u + 12345u;
    char name[128];
    snprintf(name, sizeof name, "%s%04u", prefix, (seed >> 8) % static_cast<unsigned>(count));
    ccache_p *handle = nullptr;
    if (!Check("create", cc_create(context, name, "churn@EXAMPLE.ORG", CC_CRED_V5, 0, &handle))) return 1;
    cc_close(context, &handle);
  }
}

int Cycle(const char *name) {
  ccache_p *handle = nullptr;
  if (!Check("create", cc_create(context, name, "cycle@EXAMPLE.ORG", CC_CRED_V5, 0, &handle))) return 1;
  krbcc_testing::V5Sample one("cycle@EXAMPLE.ORG", "host/1@EXAMPLE.ORG", 1);
  krbcc_testing::V5Sample two("cycle@EXAMPLE.ORG", "host/2@EXAMPLE.ORG", 2);
  if (!Check("store", cc_store(context, handle, one.Union())) ||
      !Check("store", cc_store(context, handle, two.Union())) ||
      !Check("remove", cc_remove_cred(context, handle, one.Union()))) {
    return 1;
  }
  return Check("destroy", cc_destroy(context, &handle)) ? 0 : 1;
}

int Lock(const char *name, int type, const char *marker, int hold_ms) {
  ccache_p *handle = nullptr;
  if (!OpenOrCreate(name, "lock@EXAMPLE.ORG", &handle)) return 1;
  if (!Check("lock", cc_lock_request(context, handle, type))) return 1;
  FILE *file = fopen(marker, "w");
  if (file == nullptr) return 1;
  fclose(file);
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  return 0;
}

int LoopLock(const char *name, const char *marker) {
  ccache_p *handle = nullptr;
  if (!Check("open", cc_open(context, name, CC_CRED_V5, 0, &handle))) return 1;
  FILE *file = nullptr;
  for (unsigned long long rounds = 1;; ++rounds) {
    if (!Check("lock", cc_lock_request(context, handle, CC_LOCK_WRITER))) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Written while the lock is held, so that nothing comes between letting go and asking again.
    if (rounds > 1) {
      rewind(file);
      fprintf(file, "%llu", rounds);
      fflush(file);
    }
    if (!Check("unlock", cc_lock_request(context, handle, CC_LOCK_UNLOCK))) return 1;
    if (file == nullptr && (file = fopen(marker, "w")) == nullptr) return 1;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  cc_int32 supported = 0;
  char *vendor = nullptr;
  if (!Check("initialize", cc_initialize(&context, CC_API_VER_2, &supported, &vendor))) return 1;
  int status = 2;
  if (strcmp(argv[1], "store") == 0 && argc == 6) {
    status = Store(argv[2], argv[3], atoi(argv[4]), argv[5], false);
  } else if (strcmp(argv[1], "storev4") == 0 && argc == 5) {
    status = Store(argv[2], "v4@EXAMPLE.ORG", atoi(argv[3]), argv[4], true);
  } else if (strcmp(argv[1], "hammer") == 0) {
    status = Hammer();
  } else if (strcmp(argv[1], "lock") == 0 && argc == 6) {
    status = Lock(argv[2], atoi(argv[3]), argv[4], atoi(argv[5]));
  } else if (strcmp(argv[1], "addkeep") == 0 && argc == 6) {
    status = AddKeeping(argv[2], argv[3], atoi(argv[4]), argv[5]);
  } else if (strcmp(argv[1], "rewrite") == 0 && argc == 4) {
    status = Rewrite(argv[2], atoi(argv[3]));
  } else if (strcmp(argv[1], "churn") == 0 && argc == 4) {
    status = Churn(argv[2], atoi(argv[3]));
  } else if (strcmp(argv[1], "cycle") == 0 && argc == 3) {
    status = Cycle(argv[2]);
  } else if (strcmp(argv[1], "looplock") == 0 && argc == 4) {
    status = LoopLock(argv[2], argv[3]);
  }
  if (status != 0) return status;
  return Check("shutdown", cc_shutdown(&context)) ? 0 : 1;
}
