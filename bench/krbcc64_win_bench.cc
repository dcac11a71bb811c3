// The Windows build's store under the harness of bench/win_bench_support.h, each pair against the least the
// same durable work takes with plain Win32 calls in the same process:
// - storing one credential through krbcc64.dll against the smallest durable append of the same record: open the
//   cache file, write the record after the committed length, FlushFileBuffers, raise the committed length in the
//   header, FlushFileBuffers, close;
// - destroying 1000 caches through handles opened beforehand against removing their files with DeleteFileW,
//   each removal followed by a flush of the folder, as the store flushes it.  Before every repetition of either
//   side the store is filled, untimed, with the same 1000 cache files, made once by the store's own calls and
//   written back and flushed, so each run starts from caches on the disk as the store leaves them; the subject
//   then opens its 1000 handles, also untimed.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/win_bench_support.h"
#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/testing/test_creds.h"
#include "platform/win32.h"

namespace {

namespace fs = std::filesystem;

using krbcc_testing::V5Sample;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kDoomedCaches = 1000;

struct Setup {
  fs::path scratch;
  fs::path store;
  apiCB *context = nullptr;
  ccache_p *appended = nullptr;  // the cache the store pair's subject stores into
};

// The store of this run, in a scratch folder of its own, and a context on it; null when either cannot be had.
Setup *Prepared() {
  static Setup *setup = [] {
    auto *made = new Setup;
    made->scratch = qw_bench::ScratchFolder("krbcc64");
    made->store = made->scratch / "store";
    if (made->scratch.empty() || !qw_bench::SetEnvironment(L"KRBCC_STORE", made->store.wstring()) ||
        cc_initialize(&made->context, CC_API_VER_2, nullptr, nullptr) != CC_NOERROR) {
      return static_cast<Setup *>(nullptr);
    }
    return made;
  }();
  return setup;
}

// Storing one credential through cc_store, always into the same cache.
const char *StoreOne(long iterations) {
  Setup *setup = Prepared();
  if (setup == nullptr) return "the store could not be set up";
  if (setup->appended == nullptr &&
      cc_create(setup->context, "append-subject", "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &setup->appended) !=
          CC_NOERROR) {
    return "cc_create failed";
  }
  V5Sample sample("alice@EXAMPLE.ORG", "added@EXAMPLE.ORG", 1);
  for (long i = 0; i < iterations; ++i) {
    if (cc_store(setup->context, setup->appended, sample.Union()) != CC_NOERROR) return "cc_store failed";
  }
  return nullptr;
}

// The smallest durable append of the same record, in the store's file format, to a cache file of its own beside
// the store folder; both files grow alike.
struct DurableAppend {
  std::wstring path;
  krbcc::Bytes record;
  uint8_t header[krbcc::kHeaderSize];
  uint64_t committed = 0;

  explicit DurableAppend(const fs::path &file) : path(file.wstring()) {
    V5Sample sample("alice@EXAMPLE.ORG", "added@EXAMPLE.ORG", 1);
    krbcc::EncodeCredRecord(sample.Union(), &record);
    krbcc::Bytes image;
    krbcc::EncodeNewCache("appended", 8, "alice@EXAMPLE.ORG", 17, CC_CRED_V5, &image);
    memcpy(header, image.data(), sizeof header);
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    DWORD put = 0;
    if (out != INVALID_HANDLE_VALUE && WriteFile(out, image.data(), static_cast<DWORD>(image.size()), &put, nullptr) &&
        put == image.size() && FlushFileBuffers(out)) {
      committed = image.size();
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  }

  // Writes at `offset` through the file position, as the store does: under Wine a write with an OVERLAPPED
  // offset costs a call to the server of its own.
  static bool WriteAt(HANDLE file, uint64_t offset, const void *bytes, DWORD size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD put = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && WriteFile(file, bytes, size, &put, nullptr) &&
           put == size;
  }

  bool Append() {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteAt(file, committed, record.data(), static_cast<DWORD>(record.size())) && FlushFileBuffers(file);
    krbcc::SetCommitted(header, committed + record.size());
    ok = ok && WriteAt(file, 16, header + 16, 12) && FlushFileBuffers(file);
    CloseHandle(file);
    committed += record.size();
    return ok;
  }
};

const char *AppendOne(long iterations) {
  Setup *setup = Prepared();
  if (setup == nullptr) return "the store could not be set up";
  static DurableAppend *append = new DurableAppend(setup->scratch / "durable-append.cc");
  if (append->committed == 0) return "the durable append's file could not be made";
  for (long i = 0; i < iterations; ++i) {
    if (!append->Append()) return "the durable append failed";
  }
  return nullptr;
}

// The cache files of the destroy pair, made once through the store's own calls (in a store folder of their
// own) and kept in memory: file name and bytes.
struct CacheImage {
  std::wstring name;
  std::string bytes;
};

std::string CacheName(int i) { return "doomed-" + std::to_string(i); }

std::vector<CacheImage> *DoomedImages() {
  static std::vector<CacheImage> *images = [] {
    auto *made = new std::vector<CacheImage>;
    Setup *setup = Prepared();
    if (setup == nullptr) return made;
    fs::path folder = setup->scratch / "template";
    apiCB *maker = nullptr;
    bool ok = qw_bench::SetEnvironment(L"KRBCC_STORE", folder.wstring()) &&
              cc_initialize(&maker, CC_API_VER_2, nullptr, nullptr) == CC_NOERROR;
    for (int i = 0; ok && i < kDoomedCaches; ++i) {
      ccache_p *handle = nullptr;
      V5Sample sample("alice@EXAMPLE.ORG", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG", i);
      ok = cc_create(maker, CacheName(i).c_str(), "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &handle) == CC_NOERROR &&
           cc_store(maker, handle, sample.Union()) == CC_NOERROR;
      if (handle != nullptr) cc_close(maker, &handle);
    }
    if (maker != nullptr) cc_shutdown(&maker);
    ok = qw_bench::SetEnvironment(L"KRBCC_STORE", setup->store.wstring()) && ok;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error)) {
      if (!ok || entry.path().extension() != ".cc") continue;
      HANDLE in = CreateFileW(entry.path().c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
      LARGE_INTEGER size;
      CacheImage image{entry.path().filename().wstring(), std::string()};
      DWORD got = 0;
      ok = in != INVALID_HANDLE_VALUE && GetFileSizeEx(in, &size);
      if (ok) image.bytes.resize(static_cast<size_t>(size.QuadPart));
      ok = ok && ReadFile(in, image.bytes.data(), static_cast<DWORD>(image.bytes.size()), &got, nullptr) &&
           got == image.bytes.size();
      if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
      made->push_back(std::move(image));
    }
    if (!ok || error || made->size() != kDoomedCaches) made->clear();
    return made;
  }();
  return images;
}

std::vector<ccache_p *> doomed;  // the subject's handles, opened before it runs

// Writes the 1000 cache files into the store folder, each flushed, then flushes the folder; for the subject
// opens a handle on each.
const char *FillStore(bool subject) {
  std::vector<CacheImage> *images = DoomedImages();
  if (images->empty()) return "the template caches could not be made";
  const fs::path &store = Prepared()->store;
  for (const CacheImage &image : *images) {
    HANDLE out = CreateFileW((store / image.name).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return "a cache file could not be made (is one left from before?)";
    DWORD put = 0;
    bool ok = WriteFile(out, image.bytes.data(), static_cast<DWORD>(image.bytes.size()), &put, nullptr) &&
              put == image.bytes.size() && FlushFileBuffers(out);
    CloseHandle(out);
    if (!ok) return "a cache file could not be written";
  }
  HANDLE folder = CreateFileW(store.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(folder);
    CloseHandle(folder);
  }
  for (int i = 0; subject && i < kDoomedCaches; ++i) {
    ccache_p *handle = nullptr;
    if (cc_open(Prepared()->context, CacheName(i).c_str(), CC_CRED_V5, 0, &handle) != CC_NOERROR) {
      return "cc_open failed";
    }
    doomed.push_back(handle);
  }
  return nullptr;
}

// Destroying the 1000 caches through their handles.
const char *DestroyCaches(long iterations) {
  Setup *setup = Prepared();
  for (long run = 0; run < iterations; ++run) {
    bool ok = true;
    for (ccache_p *&handle : doomed) ok = cc_destroy(setup->context, &handle) == CC_NOERROR && ok;
    doomed.clear();
    if (!ok) return "cc_destroy failed";
  }
  return nullptr;
}

// Removing the same files, each removal followed by a flush of the folder.
const char *DeleteFiles(long iterations) {
  const fs::path &store = Prepared()->store;
  std::vector<std::wstring> paths;
  for (const CacheImage &image : *DoomedImages()) paths.push_back((store / image.name).wstring());
  for (long run = 0; run < iterations; ++run) {
    HANDLE folder = CreateFileW(store.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return "the store folder could not be opened";
    bool ok = true;
    for (const std::wstring &path : paths) {
      ok = DeleteFileW(path.c_str()) && ok;
      FlushFileBuffers(folder);
    }
    CloseHandle(folder);
    if (!ok) return "a cache file could not be removed";
  }
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  // The destroy pair's work is set up by its untimed fill, so one iteration a repetition.
  static const qw_bench::WinPair kPairs[] = {
      {"store one credential vs durable append", 200, 7, StoreOne, AppendOne, nullptr},
      {"destroy 1000 caches vs durable removal", 1, 5, DestroyCaches, DeleteFiles, FillStore},
  };
  int status = qw_bench::RunPairs(kPairs, sizeof kPairs / sizeof kPairs[0], argc, argv);
  // The store lets go of its files, so that the scratch folder can go.
  if (Setup *setup = Prepared()) {
    if (setup->appended != nullptr) cc_close(setup->context, &setup->appended);
    cc_shutdown(&setup->context);
  }
  return status;
}
