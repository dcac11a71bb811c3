// Reading, unwrapping, making and wrapping the store key file.
#include "outside/krbcc64/internal/store_key.h"

#include <string.h>

#include <mutex>

#include "outside/krbcc64/internal/cache_ops.h"
#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/listing.h"
#include "outside/krbcc64/internal/locks.h"
#include "outside/krbcc64/internal/paths.h"
#include "outside/krbcc64/internal/report.h"
#include "outside/krbcc64/internal/store.h"

namespace krbcc {
namespace {

constexpr char kMagic[8] = {'Q', 'W', 'S', 'T', 'K', 'E', 'Y', '1'};
constexpr uint32_t kPayloadFormat = 1;
constexpr size_t kPayloadSize = 4 + kKeyIdSize + kStoreKeySize;
// Far beyond any blob the system's data protection makes of 44 bytes.
constexpr uint32_t kMaxBlob = 16384;
constexpr WCHAR kDescription[] = L"Quenwick credentials store key";

uint32_t LoadU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void StoreU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The data protection's output, wiped and released at the end of a scope.
struct ProtectedBlob {
  DATA_BLOB blob = {0, nullptr};
  ProtectedBlob() = default;
  ProtectedBlob(const ProtectedBlob &) = delete;
  ProtectedBlob &operator=(const ProtectedBlob &) = delete;
  ~ProtectedBlob() {
    if (blob.pbData == nullptr) return;
    Wipe(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
};

// Closes a file at the end of a scope.
struct OpenFile {
  fs::File file = fs::kNoFile;
  OpenFile() = default;
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;
  ~OpenFile() {
    if (file != fs::kNoFile) fs::Close(file);
  }
};

// Takes the key out of an unwrapped payload.
KeyStatus UsePayload(const uint8_t *payload, size_t size, RecordKey *key) {
  if (size != kPayloadSize || LoadU32(payload) != kPayloadFormat) return KeyStatus::kDamaged;
  uint64_t id = LoadU32(payload + 4) | static_cast<uint64_t>(LoadU32(payload + 8)) << 32;
  return key->Init(payload + 4 + kKeyIdSize, id) == CC_NOERROR ? KeyStatus::kOk : KeyStatus::kFailed;
}

}  // namespace

KeyStatus ReadStoreKey(const char *path, RecordKey *key, fs::Stamp *stamp) noexcept {
  key->Clear();
  OpenFile opened;
  fs::Status status = fs::OpenRead(path, &opened.file);
  if (status == fs::Status::kMissing) return KeyStatus::kMissing;
  if (status == fs::Status::kRefused) return KeyStatus::kRefused;
  if (status != fs::Status::kOk) return KeyStatus::kFailed;
  fs::Stamp read;
  if (fs::StampOf(opened.file, &read) != fs::Status::kOk) return KeyStatus::kFailed;
  if (stamp != nullptr) *stamp = read;
  uint64_t size = read.size;
  if (size < sizeof kMagic + 8 || size > sizeof kMagic + 8 + kMaxBlob) return KeyStatus::kDamaged;
  Bytes file;
  if (!file.Reserve(static_cast<size_t>(size) + 1)) return KeyStatus::kNoMemory;
  status = fs::ReadAt(opened.file, 0, file.data(), static_cast<size_t>(size));
  if (status == fs::Status::kMissing) return KeyStatus::kDamaged;  // cut while being read
  if (status != fs::Status::kOk) return KeyStatus::kFailed;
  file.Resize(static_cast<size_t>(size));
  const uint8_t *bytes = file.data();
  const uint32_t blob_size = LoadU32(bytes + sizeof kMagic);
  if (memcmp(bytes, kMagic, sizeof kMagic) != 0 || blob_size != size - sizeof kMagic - 8 ||
      LoadU32(bytes + size - 4) != Crc32(bytes, static_cast<size_t>(size) - 4)) {
    return KeyStatus::kDamaged;
  }
  DATA_BLOB in = {blob_size, file.data() + sizeof kMagic + 4};
  ProtectedBlob out;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return KeyStatus::kUnusable;
  }
  return UsePayload(out.blob.pbData, out.blob.cbData, key);
}

KeyStatus WriteStoreKey(const char *path, const char *folder, const char *temporary, const char *temporary_folder,
                        RecordKey *key) noexcept {
  key->Clear();
  uint8_t payload[kPayloadSize];
  StoreU32(payload, kPayloadFormat);
  if (BCryptGenRandom(nullptr, payload + 4, kKeyIdSize + kStoreKeySize, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    Wipe(payload, sizeof payload);
    return KeyStatus::kFailed;
  }
  DATA_BLOB in = {sizeof payload, payload};
  ProtectedBlob wrapped;
  bool ok = CryptProtectData(&in, kDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                             &wrapped.blob) != FALSE;
  KeyStatus result = ok ? KeyStatus::kOk : KeyStatus::kFailed;
  if (ok && (wrapped.blob.cbData == 0 || wrapped.blob.cbData > kMaxBlob)) result = KeyStatus::kFailed;
  // The key is made ready before the file is written, so that a key file in place always comes with its key.
  if (result == KeyStatus::kOk) result = UsePayload(payload, sizeof payload, key);
  Wipe(payload, sizeof payload);
  Bytes file;
  if (result == KeyStatus::kOk &&
      !(file.Append(kMagic, sizeof kMagic) && file.AppendU32(wrapped.blob.cbData) &&
        file.Append(wrapped.blob.pbData, wrapped.blob.cbData) && file.AppendU32(Crc32(file.data(), file.size())))) {
    result = KeyStatus::kNoMemory;
  }
  if (result == KeyStatus::kOk) {
    OpenFile out;
    fs::Status status = fs::CreateTemporary(temporary, &out.file);
    // What a killed maker of a key left under the name goes first; only one process makes a key at a time.
    if (status == fs::Status::kBusy && fs::RemoveAbandoned(temporary) == fs::Status::kOk) {
      status = fs::CreateTemporary(temporary, &out.file);
    }
    if (status == fs::Status::kOk) status = fs::WriteAt(out.file, 0, file.data(), file.size());
    if (status == fs::Status::kOk) status = fs::Flush(out.file);
    if (status == fs::Status::kOk) status = fs::Rename(temporary, path);
    if (status != fs::Status::kOk) {
      if (out.file != fs::kNoFile) fs::Remove(temporary);
      result = KeyStatus::kFailed;
    }
  }
  if (result == KeyStatus::kOk) {
    // Both folders changed; once both are on the device a power cut leaves the key file and no second name.
    fs::FlushFolder(folder);
    fs::FlushFolder(temporary_folder);
  } else {
    key->Clear();
  }
  return result;
}

namespace {

// Whether any cache of the store may hold a record sealed with the key there now: true unless every cache was
// read and none holds one.  Only then may a key that cannot be used give way to a new one, as nothing could
// ever be read with it again.
bool AnySealedRecord(Store *store) {
  char **names = nullptr;
  size_t count = 0;
  if (ListCaches(store, &names, &count) != CC_NOERROR) return true;
  bool found = false;
  for (size_t i = 0; i < count && !found; ++i) {
    CacheId id;
    Bytes buffer;
    ParsedCache parsed;
    cc_result result = names[i] == nullptr ? CC_IO : LocateCache(store, names[i], strlen(names[i]), &id);
    if (result == CC_NOERROR) result = ReadCacheFrames(id, &buffer, &parsed);
    found = (result != CC_NOERROR && result != CC_NO_EXIST) || parsed.unopened > 0;
    FreeParsed(&parsed);
  }
  FreeNames(names, count);
  return found;
}

// Whether the file at `path` is still the one of `stamp`: the same file, not written since.
bool SameFile(const char *path, const fs::Stamp &stamp) {
  fs::File file = fs::kNoFile;
  if (fs::OpenRead(path, &file) != fs::Status::kOk) return false;
  fs::Stamp now;
  bool same = fs::StampOf(file, &now) == fs::Status::kOk && now == stamp;
  fs::Close(file);
  return same;
}

// Under the store's key lock: reads the key again (another process may have made it meanwhile) and makes one
// when there is none, or when the one there cannot be used and no cache holds a record sealed with it.
// `*locked` is the failure to take the lock, if any; the key's status is then kFailed.  `*stamp` is that of the
// key file read.
KeyStatus MakeKey(Store *store, RecordKey *key, bool *replaced, cc_result *locked, fs::Stamp *stamp) {
  *replaced = false;
  *locked = LockCache(store, kStoreKeyLock, LockMode::kWrite);
  if (*locked != CC_NOERROR) return KeyStatus::kFailed;
  KeyStatus status = ReadStoreKey(store->key_path.c_str(), key, stamp);
  bool unusable = status == KeyStatus::kDamaged || status == KeyStatus::kUnusable;
  if (status == KeyStatus::kMissing || (unusable && !AnySealedRecord(store))) {
    Bytes temporary;
    if (!AppendPath(&temporary, store->temporary, "store-key.new")) {
      status = KeyStatus::kNoMemory;
    } else {
      *replaced = status != KeyStatus::kMissing;
      status = WriteStoreKey(store->key_path.c_str(), store->path.c_str(), temporary.c_str(),
                             store->temporary.c_str(), key);
      if (status != KeyStatus::kOk) *replaced = false;
    }
  }
  UnlockCache(store, kStoreKeyLock, LockMode::kWrite);
  return status;
}

}  // namespace

cc_result SealingKey(Store *store, bool to_seal, const RecordKey **key) noexcept {
  StoreKeyState &state = store->sealing;
  std::lock_guard<SpinLock> guard(state.mutex);
  if (state.key.ready()) {
    *key = &state.key;
    return CC_NOERROR;
  }
  cc_result &settled = to_seal ? state.seal_failure : state.read_failure;
  const char *path = store->key_path.c_str();
  if (settled != CC_NOERROR) {
    if (SameFile(path, state.failed)) return settled;
    state.read_failure = state.seal_failure = CC_NOERROR;
  }
  fs::Stamp stamp;
  KeyStatus status = ReadStoreKey(path, &state.key, &stamp);
  bool replaced = false;
  if (to_seal && (status == KeyStatus::kMissing || status == KeyStatus::kDamaged || status == KeyStatus::kUnusable)) {
    if (store->read_only) {
      if (status == KeyStatus::kMissing) return CC_WRITE;
    } else {
      cc_result locked = CC_NOERROR;
      status = MakeKey(store, &state.key, &replaced, &locked, &stamp);
      if (locked != CC_NOERROR) return locked;
    }
  }
  cc_result result = CC_IO;
  switch (status) {
    case KeyStatus::kOk:
      if (replaced) {
        Report("the store key %s could not be used and no cache still needed it: a new one was made", path);
      }
      *key = &state.key;
      return CC_NOERROR;
    case KeyStatus::kMissing:
      // Another process may yet make it; nothing is remembered.
      Report("the store key %s is missing, so the caches sealed with it cannot be read; credsweep can remove them",
             path);
      return CC_IO;
    case KeyStatus::kDamaged:
      Report("the store key %s is damaged, so the caches sealed with it cannot be read; credsweep can remove them",
             path);
      break;
    case KeyStatus::kUnusable:
      Report("the store key %s cannot be unwrapped by this user (the store was made by another account, or the "
             "user's data-protection keys were reset), so the caches sealed with it cannot be read; credsweep can "
             "remove them",
             path);
      break;
    case KeyStatus::kRefused:
      break;  // told when it was opened
    case KeyStatus::kFailed:
      // A store folder that vanished holds no cache any more, as a call that finds its cache file missing says.
      if (fs::Exists(store->path.c_str()) == fs::Status::kMissing) {
        ReportIfFolderGone(store);
        return CC_NO_EXIST;
      }
      Report("cannot read or make the store key %s", path);
      return CC_IO;
    case KeyStatus::kNoMemory:
      return CC_NOMEM;
  }
  // What this user cannot unwrap, or what the store did not make, stays so while the same file is there.
  settled = result;
  state.failed = stamp;
  return result;
}

}  // namespace krbcc
