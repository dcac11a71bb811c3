// Templates of stores made by the store's own calls, stores filled from them, and the built programs run as
// processes.
#include "bench/store_programs.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/testing/test_creds.h"

// Makes scratch folders, fills them with cache files and runs programs over them as child
// processes. UseScratchStore and StoreTemplate both take their folders from ScratchFolder, which
// lists each one for removal at exit. A template writes its caches once through the krbcc64 calls,
// and Fill then copies only the cache files. The store in use is chosen by environment variables,
// which Run and PeakResident pass on through environ, so UseScratchStore must come before the
// programs it is meant for.
extern char **environ;

namespace qw_bench {
namespace {

namespace fs = std::filesystem;

// The vector is never deleted, so it still exists when the exit handler walks it. The handler is
// registered once, by the call that builds the list.
std::vector<std::string> &Folders() {
  static std::vector<std::string> *folders = [] {
    auto *made = new std::vector<std::string>;
    atexit([] {
      std::error_code ignored;
      for (const std::string &folder : Folders()) fs::remove_all(folder, ignored);
    });
    return made;
  }();
  return *folders;
}

// Makes the cache `name` holding `creds` credentials: "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG" with sample number `index`
// when it is one, else "host/<k>@EXAMPLE.ORG" with sample number k.
void MakeCache(apiCB *service, const std::string &name, size_t creds, size_t index) {
  ccache_p *handle = nullptr;
  if (cc_create(service, name.c_str(), "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &handle) != CC_NOERROR) return;
  for (size_t k = 0; k < creds; ++k) {
    // The count alone picks the form: a large cache asked for with one credential also gets the
    // krbtgt name, with sample number 0.
    std::string server = creds == 1 ? "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG" : "host/" + std::to_string(k) + "@EXAMPLE.ORG";
    krbcc_testing::V5Sample sample("alice@EXAMPLE.ORG", server.c_str(), static_cast<int>(creds == 1 ? index : k));
    cc_store(service, handle, sample.Union());
  }
  cc_close(service, &handle);
}

// Makes, through the store's own calls in the store folder `folder`, `count` caches "cache-<i>" of one
// credential each, or with `large_creds` above 0 the one cache "large" of that many.
void MakeStore(const std::string &folder, size_t count, size_t large_creds) {
  // Copied into a string because setenv may invalidate the pointer getenv returned. A variable
  // that was set but empty counts as unset and is removed at the end.
  std::string before = getenv("KRBCC_STORE") != nullptr ? getenv("KRBCC_STORE") : "";
  setenv("KRBCC_STORE", folder.c_str(), 1);
  apiCB *service = nullptr;
  if (cc_initialize(&service, CC_API_VER_2, nullptr, nullptr) == CC_NOERROR) {
    if (large_creds > 0) {
      MakeCache(service, "large", large_creds, 0);
    } else {
      for (size_t i = 0; i < count; ++i) MakeCache(service, "cache-" + std::to_string(i), 1, i);
    }
    cc_shutdown(&service);
  }
  if (before.empty()) {
    unsetenv("KRBCC_STORE");
  } else {
    setenv("KRBCC_STORE", before.c_str(), 1);
  }
}

// The cache files of a store folder: the regular files named "*.cc" (the store's own files are named otherwise).
std::vector<fs::path> CacheFiles(const std::string &folder) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(folder, ignored)) {
    if (entry.is_regular_file() && entry.path().extension() == ".cc") files.push_back(entry.path());
  }
  return files;
}

bool CopyFile(const fs::path &from, const fs::path &to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // O_EXCL makes an existing file a failure, so Fill cannot replace a cache already in the store.
  // Mode 0600 is needed because the store answers CC_IO for a cache file open to group or others.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buffer[65536];
  // A read of 0 ends the loop with ok still true; a read error or short write ends it with false.
  // A file of 150000 bytes goes over as 65536, 65536 and 18928.
  for (ssize_t got; ok && (got = read(in, buffer, sizeof buffer)) != 0;) {
    ok = got > 0 && write(out, buffer, static_cast<size_t>(got)) == got;
  }
  close(in);
  // close can report a write error that write itself did not, so its result counts too.
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

}  // namespace

std::string ScratchFolder(const std::string &name, bool in_memory) {
  std::error_code ignored;
  fs::path base = in_memory && access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path folder = base / ("qw-bench-" + std::to_string(getpid()) + "-" + name);
  // Clears what an earlier process with the same id left behind. Asking twice for one name in the
  // same place also empties the first folder.
  fs::remove_all(folder, ignored);
  fs::create_directories(folder, ignored);
  fs::permissions(folder, fs::perms::owner_all, ignored);
  Folders().push_back(folder.string());
  return folder.string();
}

std::string UseScratchStore(const std::string &name, bool in_memory) {
  std::string root = ScratchFolder(name, in_memory);
  std::string config = root + "/krb5.conf";
  if (FILE *file = fopen(config.c_str(), "w")) {
    fputs("[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n", file);
    fclose(file);
  }
  std::string store = root + "/store";
  mkdir(store.c_str(), 0700);
  setenv("KRBCC_STORE", store.c_str(), 1);
  setenv("KRB5_CONFIG", config.c_str(), 1);
  // The default cache is the first one of a counted template; a store filled from the large
  // template holds only "large".
  setenv("KRB5CCNAME", "API:cache-0", 1);
  return store;
}

StoreTemplate::StoreTemplate(const std::vector<size_t> &counts, size_t large_creds)
    : root_(ScratchFolder("templates", true)) {
  // MakeStore gets a path that does not exist yet; cc_initialize makes the folder.
  for (size_t count : counts) MakeStore(Folder(count), count, 0);
  if (large_creds > 0) MakeStore(Folder(0), 0, large_creds);
}

// Count 0 is the key of the large store, so it cannot name an empty one: 100 gives "/caches-100"
// and 0 gives "/large" under the root.
std::string StoreTemplate::Folder(size_t count) const {
  return root_ + (count == 0 ? std::string("/large") : "/caches-" + std::to_string(count));
}

std::vector<std::string> StoreTemplate::Fill(const std::string &store, size_t count, bool durable) const {
  std::vector<std::string> copies;
  for (const fs::path &file : CacheFiles(Folder(count))) {
    fs::path copy = fs::path(store) / file.filename();
    if (CopyFile(file, copy)) copies.push_back(copy.string());
  }
  // The copies are sealed with the template's key, which goes with them in place of the store's.
  fs::path key = fs::path(store) / "store-key";
  std::error_code ignored;
  fs::remove(key, ignored);
  CopyFile(fs::path(Folder(count)) / "store-key", key);
  if (durable) {
    int folder = open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      syncfs(folder);
      close(folder);
    }
  }
  return copies;
}

size_t StoreTemplate::LargeFileSize() const {
  std::vector<fs::path> files = CacheFiles(Folder(0));
  std::error_code ignored;
  return files.empty() ? 0 : static_cast<size_t>(fs::file_size(files[0], ignored));
}

std::string ProgramPath(const char *name) {
  std::error_code ignored;
  fs::path self = fs::read_symlink("/proc/self/exe", ignored);
  // Goes up two levels from the running program: <build>/bench/x leads to <build>/bin/<name>.
  return (self.parent_path().parent_path() / "bin" / name).string();
}

int Run(const std::vector<std::string> &args, double *seconds) {
  std::vector<char *> argv;
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  // posix_spawn does not search PATH, so args must start with a usable path. The time covers
  // process creation through exit.
  int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child ended by a signal gives -1, though *seconds is set by then.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long PeakResident(const std::vector<std::string> &args, int *status) {
  *status = -1;
  std::error_code ignored;
  std::string self = fs::read_symlink("/proc/self/exe", ignored).string();
  std::vector<char *> argv = {const_cast<char *>(self.c_str()), const_cast<char *>("--qw_peak_resident")};
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t child = -1;
  int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go, or the read loop would never see end of file.
  close(out[1]);
  std::string said;
  char buffer[256];
  // Reads to the end before waiting, so the child cannot block on a full pipe.
  for (ssize_t got; spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    said.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  if (spawned != 0) return -1;
  int ignored_status = 0;
  while (waitpid(child, &ignored_status, 0) < 0 && errno == EINTR) {
  }
  long kib = -1;
  // The result comes from the child's text, not its exit status: "0 5120" sets *status to 0 and
  // returns 5120.
  if (sscanf(said.c_str(), "%d %ld", status, &kib) != 2) return -1;
  return kib;
}

}  // namespace qw_bench
