// Reading, unwrapping, making and wrapping the store key file.
#include "outside/krbcc64/internal/store_key.h"

#include <string.h>

#include "outside/krbcc64/internal/fs.h"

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

KeyStatus ReadStoreKey(const char *path, RecordKey *key) noexcept {
  key->Clear();
  OpenFile opened;
  fs::Status status = fs::OpenRead(path, &opened.file);
  if (status == fs::Status::kMissing) return KeyStatus::kMissing;
  if (status == fs::Status::kRefused) return KeyStatus::kRefused;
  if (status != fs::Status::kOk) return KeyStatus::kFailed;
  uint64_t size = 0;
  if (fs::Size(opened.file, &size) != fs::Status::kOk) return KeyStatus::kFailed;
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

KeyStatus WriteStoreKey(const char *path, const char *temporary, const char *folder, RecordKey *key) noexcept {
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
    fs::FlushFolder(folder);
  } else {
    key->Clear();
  }
  return result;
}

}  // namespace krbcc
