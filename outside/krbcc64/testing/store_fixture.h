// The tests' fixture: a store folder of its own for each test (KRBCC_STORE), a service context, and short
// ways to read a cache back.
#ifndef OUTSIDE_KRBCC64_TESTING_STORE_FIXTURE_H_
#define OUTSIDE_KRBCC64_TESTING_STORE_FIXTURE_H_

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/testing/spawn.h"
#include "outside/krbcc64/testing/test_creds.h"

namespace krbcc_testing {

inline std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// FilesIn(): the names of the files in the folder and the folders below it that `match` accepts.
inline std::vector<std::string> FilesIn(const std::filesystem::path &folder,
                                        const std::function<bool(const std::string &)> &match) {
  std::vector<std::string> out;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_directory() && match(name)) out.push_back(name);
  }
  return out;
}

// RunHelper(): runs the tests' helper program with the arguments and gives its exit status (-100 when it could
// not be started, -1 when it was killed).
inline int RunHelper(const std::vector<std::string> &args) {
  Child child;
  if (!StartProgram("krbcc64_helper", args, &child)) return -100;
  return WaitChild(&child);
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() /
            ("krbcc64-" + std::string(info->name()) + "-" + std::to_string(ProcessId()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    store_ = root_ / "store";
    SetEnv("KRBCC_STORE", store_.string().c_str());
  }
  void TearDown() override {
    if (context_ != nullptr) cc_shutdown(&context_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The context, made on first use.
  apiCB *Context() {
    if (context_ == nullptr) {
      cc_int32 supported = 0;
      char *vendor = nullptr;
      EXPECT_EQ(cc_initialize(&context_, CC_API_VER_2, &supported, &vendor), CC_NOERROR);
    }
    return context_;
  }

  ccache_p *Create(const std::string &name, const std::string &principal = "alice@EXAMPLE.ORG") {
    ccache_p *handle = nullptr;
    EXPECT_EQ(cc_create(Context(), name.c_str(), principal.c_str(), CC_CRED_V5, 0, &handle), CC_NOERROR) << name;
    return handle;
  }

  // The cache's credentials as "v5:<server>" and "v4:<service>.<instance>" in stored order, or the first
  // failing result as "error <n>".
  std::vector<std::string> Creds(const std::string &name) {
    ccache_p *handle = nullptr;
    cc_result result = cc_open(Context(), name.c_str(), CC_CRED_V5, 0, &handle);
    if (result != CC_NOERROR) return {"error " + std::to_string(result)};
    std::vector<std::string> out = Creds(handle);
    cc_close(Context(), &handle);
    return out;
  }
  std::vector<std::string> Creds(ccache_p *handle) {
    ccache_cit *it = nullptr;
    cc_result result = cc_seq_fetch_creds_begin(Context(), handle, &it);
    if (result != CC_NOERROR) return {"error " + std::to_string(result)};
    std::vector<std::string> out;
    cred_union *creds = nullptr;
    while ((result = cc_seq_fetch_creds_next(Context(), &creds, it)) == CC_NOERROR) {
      if (creds->cred_type == CC_CRED_V5) {
        out.push_back(std::string("v5:") + creds->cred.pV5Cred->server);
      } else {
        out.push_back(std::string("v4:") + creds->cred.pV4Cred->service + "." +
                      creds->cred.pV4Cred->service_instance);
      }
      cc_free_creds(Context(), &creds);
    }
    if (result != CC_END) out.push_back("error " + std::to_string(result));
    cc_seq_fetch_creds_end(Context(), &it);
    return out;
  }

  // The names the enumeration gives, in its order.
  std::vector<std::string> CacheNames() {
    ccache_cit *it = nullptr;
    EXPECT_EQ(cc_seq_fetch_NCs_begin(Context(), &it), CC_NOERROR);
    std::vector<std::string> out;
    ccache_p *handle = nullptr;
    while (cc_seq_fetch_NCs_next(Context(), &handle, it) == CC_NOERROR) {
      char *name = nullptr;
      EXPECT_EQ(cc_get_name(Context(), handle, &name), CC_NOERROR);
      out.push_back(name);
      cc_free_name(Context(), &name);
      cc_close(Context(), &handle);
    }
    cc_seq_fetch_NCs_end(Context(), &it);
    return out;
  }

  // The file of a cache whose name is short enough to be spelled out in hex: "c", the bytes in hex, ".cc".
  std::filesystem::path ShortCacheFile(const std::string &name) const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string file = "c";
    for (unsigned char c : name) {
      file += kDigits[c >> 4];
      file += kDigits[c & 15];
    }
    return store_ / (file + ".cc");
  }

  // Every answer of one walk over the store's caches, until CC_END: the name of each handle handed out, or
  // "error <n>" for a call that failed; "begin error <n>" alone when the walk could not start.
  std::vector<std::string> Walk() {
    ccache_cit *it = nullptr;
    cc_result begun = cc_seq_fetch_NCs_begin(Context(), &it);
    if (begun != CC_NOERROR) return {"begin error " + std::to_string(begun)};
    std::vector<std::string> out;
    for (size_t calls = 0; calls < 100000; ++calls) {
      ccache_p *handle = nullptr;
      cc_result result = cc_seq_fetch_NCs_next(Context(), &handle, it);
      if (result == CC_END) break;
      if (result != CC_NOERROR) {
        out.push_back("error " + std::to_string(result));
        continue;
      }
      char *name = nullptr;
      EXPECT_EQ(cc_get_name(Context(), handle, &name), CC_NOERROR);
      out.push_back(name != nullptr ? name : "(no name)");
      cc_free_name(Context(), &name);
      cc_close(Context(), &handle);
    }
    cc_seq_fetch_NCs_end(Context(), &it);
    return out;
  }

  // The handle that a walk over the store's caches hands out for `name` (the others are closed), or null.
  ccache_p *ListedHandle(const std::string &name) {
    ccache_cit *it = nullptr;
    if (cc_seq_fetch_NCs_begin(Context(), &it) != CC_NOERROR) return nullptr;
    ccache_p *found = nullptr;
    for (size_t calls = 0; calls < 100000; ++calls) {
      ccache_p *handle = nullptr;
      cc_result result = cc_seq_fetch_NCs_next(Context(), &handle, it);
      if (result == CC_END) break;
      if (result != CC_NOERROR) continue;
      char *listed = nullptr;
      if (found == nullptr && cc_get_name(Context(), handle, &listed) == CC_NOERROR && name == listed) {
        found = handle;
      } else {
        cc_close(Context(), &handle);
      }
      if (listed != nullptr) cc_free_name(Context(), &listed);
    }
    cc_seq_fetch_NCs_end(Context(), &it);
    return found;
  }

  // Makes the caches "alice" and "bob" and moves bob's file out of the store: a healthy cache file of this user
  // for tests to plant in the store in its place.  Gives the file's new path.
  std::filesystem::path AliceAndBobElsewhere() {
    ccache_p *handle = Create("alice");
    cc_close(Context(), &handle);
    handle = Create("bob", "bob@EXAMPLE.ORG");
    cc_close(Context(), &handle);
    const std::filesystem::path outside = root_ / "bob-elsewhere";
    std::filesystem::rename(ShortCacheFile("bob"), outside);
    return outside;
  }

  // What every test of an entry that the store refuses in place of the cache `name` checks: a walk gives
  // `listed`, and every call that would read or write that cache answers CC_IO, making it anew included.
  // Returns what the store wrote on standard error meanwhile.
  std::string EveryUseRefused(const std::string &name, const std::vector<std::string> &listed,
                              const std::string &what) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Walk(), listed) << what;
    ccache_p *handle = ListedHandle(name);
    EXPECT_NE(handle, nullptr) << what;
    const std::string principal = name + "@EXAMPLE.ORG";
    if (handle != nullptr) {
      char *text = nullptr;
      EXPECT_EQ(cc_get_principal(Context(), handle, &text), CC_IO) << what;
      V5Sample sample(principal.c_str(), "host/b", 1);
      EXPECT_EQ(cc_store(Context(), handle, sample.Union()), CC_IO) << what;
      EXPECT_EQ(cc_remove_cred(Context(), handle, sample.Union()), CC_IO) << what;
      EXPECT_EQ(Creds(handle), std::vector<std::string>{"error 4"}) << what;
      EXPECT_EQ(cc_destroy(Context(), &handle), CC_IO) << what;
    }
    EXPECT_EQ(cc_open(Context(), name.c_str(), CC_CRED_V5, 0, &handle), CC_IO) << what;
    EXPECT_EQ(cc_create(Context(), name.c_str(), "eve@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), CC_IO) << what;
    EXPECT_EQ(cc_create(Context(), name.c_str(), "eve@EXAMPLE.ORG", CC_CRED_V5, CC_CREATE_KEEP_EXISTING, &handle),
              CC_IO)
        << what;
    return testing::internal::GetCapturedStderr();
  }

  // How far the store's change time may run ahead of the clock, for many changes within one second; a change
  // leaves the time where it was only when it is that far ahead already (`last` read after the change before,
  // `clock` read before this change).
  static constexpr cc_time_t kChangeTimeAhead = 3;
  static bool MayRunNoFurther(cc_time_t last, time_t clock) { return last >= clock + kChangeTimeAhead; }

  // Makes the cache `name`, stores two credentials in it, removes one and destroys the cache, expecting each
  // change to be made and reported made and the store's change time, last seen as `*last`, to move on with each
  // (unless it is as far ahead of the clock as it may run already), and to stay near the clock.
  void EveryChangeMovesTheTimeOn(const std::string &name, cc_time_t *last) {
    time_t clock = time(nullptr);
    auto moved_on = [&] {
      cc_time_t now = 0;
      EXPECT_EQ(cc_get_change_time(Context(), &now), CC_NOERROR);
      bool moved = now > *last || MayRunNoFurther(*last, clock);
      EXPECT_LE(now, time(nullptr) + kChangeTimeAhead);
      *last = now;
      clock = time(nullptr);
      return moved;
    };
    cc_time_t unchanged = 0;
    EXPECT_EQ(cc_get_change_time(Context(), &unchanged), CC_NOERROR);
    EXPECT_LE(unchanged, *last) << "nothing has changed since";
    *last = unchanged;
    const std::string principal = name + "@EXAMPLE.ORG";
    ccache_p *handle = nullptr;
    EXPECT_EQ(cc_create(Context(), name.c_str(), principal.c_str(), CC_CRED_V5, 0, &handle), CC_NOERROR);
    EXPECT_TRUE(moved_on()) << "create";
    V5Sample one(principal.c_str(), "host/one", 1), two(principal.c_str(), "host/two", 2);
    EXPECT_EQ(cc_store(Context(), handle, one.Union()), CC_NOERROR);
    EXPECT_TRUE(moved_on()) << "first store";
    EXPECT_EQ(cc_store(Context(), handle, two.Union()), CC_NOERROR);
    EXPECT_TRUE(moved_on()) << "second store";
    EXPECT_EQ(cc_remove_cred(Context(), handle, one.Union()), CC_NOERROR);
    EXPECT_TRUE(moved_on()) << "removal";
    EXPECT_EQ(Creds(handle), std::vector<std::string>{"v5:host/two"});
    EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR);
    EXPECT_TRUE(moved_on()) << "destroy";
    EXPECT_TRUE(CacheFiles().empty());
  }

  // Has the helper process make `count` changes in a row and checks what they leave: a change time that moved on
  // to the clock and is no more than a few seconds ahead of it, and a marks file no larger than its 64 slots of
  // 16 bytes (the change-time record may be held by another process meanwhile).
  void ManyChangesKeepTheTimeNearTheClock(int count) {
    cc_time_t before = 0, after = 0;
    ASSERT_EQ(cc_get_change_time(Context(), &before), CC_NOERROR);
    time_t start = time(nullptr);
    ASSERT_EQ(RunHelper({"store", "busy", "busy@EXAMPLE.ORG", std::to_string(count), "host"}), 0);
    time_t end = time(nullptr);
    ASSERT_EQ(cc_get_change_time(Context(), &after), CC_NOERROR);
    EXPECT_GT(after, before);
    EXPECT_GE(after, start);
    EXPECT_LE(after, time(nullptr) + kChangeTimeAhead) << count << " changes in " << end - start << " s";
    std::error_code missing;
    uintmax_t marks = std::filesystem::file_size(store_ / "change-marks", missing);
    if (!missing) {
      EXPECT_LE(marks, 64u * 16u);
    }
  }

  // Makes one change and checks that the change time, `before` just before, goes on from there.
  void TheTimeGoesOnFrom(cc_time_t before) {
    time_t clock = time(nullptr);
    ccache_p *handle = Create("after");
    cc_time_t after = 0;
    ASSERT_EQ(cc_get_change_time(Context(), &after), CC_NOERROR);
    EXPECT_TRUE(after > before || MayRunNoFurther(before, clock));
    EXPECT_LE(after, time(nullptr) + kChangeTimeAhead);
    cc_close(Context(), &handle);
  }

  // The store's cache files (names ending in ".cc").
  std::vector<std::filesystem::path> CacheFiles() {
    std::vector<std::filesystem::path> out;
    for (const auto &entry : std::filesystem::directory_iterator(store_)) {
      if (entry.path().extension() == ".cc") out.push_back(entry.path());
    }
    return out;
  }

  std::filesystem::path root_;
  std::filesystem::path store_;
  apiCB *context_ = nullptr;
};

}  // namespace krbcc_testing

#endif  // OUTSIDE_KRBCC64_TESTING_STORE_FIXTURE_H_
