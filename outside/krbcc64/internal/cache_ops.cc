// How a cache file is read and changed (cache_ops.h).
#include "outside/krbcc64/internal/cache_ops.h"

#include "outside/krbcc64/internal/change_time.h"
#include "outside/krbcc64/internal/faults.h"
#include "outside/krbcc64/internal/leftovers.h"
#include "outside/krbcc64/internal/locks.h"
#include "outside/krbcc64/internal/report.h"
#include "outside/krbcc64/internal/store.h"

namespace krbcc {
namespace {

constexpr int kTemporaryNameTries = 16;
constexpr size_t kInfoRead = 256;  // bytes of a cache file read at once for its name and principal

// The result of a failed open of a cache file (or a file the store keeps) for the given need.
cc_result OpenFailure(fs::Status status, cc_result otherwise) {
  switch (status) {
    case fs::Status::kMissing:
      return CC_NO_EXIST;
    case fs::Status::kRefused:
      return CC_IO;
    case fs::Status::kReadOnly:
      return CC_WRITE;
    default:
      return otherwise;
  }
}

// Forces a written file's data to the device (the fault switch can make that fail).
fs::Status FlushData(fs::File file) { return FlushFails() ? fs::Status::kError : fs::Flush(file); }

// Closes a file at the end of a scope.
class FileCloser {
 public:
  explicit FileCloser(fs::File *file) : file_(file) {}
  FileCloser(const FileCloser &) = delete;
  FileCloser &operator=(const FileCloser &) = delete;
  ~FileCloser() { Close(); }
  void Close() {
    fs::Close(*file_);
    *file_ = fs::kNoFile;
  }

 private:
  fs::File *file_;
};

}  // namespace

cc_result CacheExists(const CacheId &id) noexcept {
  fs::Status status = fs::Exists(id.path.c_str());
  if (status == fs::Status::kOk) return CC_NOERROR;
  return status == fs::Status::kMissing ? CC_NO_EXIST : CC_IO;
}

cc_result ReadCacheInfo(const CacheId &id, Bytes *buffer, ParsedCache *info) noexcept {
  *info = ParsedCache();
  // The cache record follows the header at once, so its length bounds what has to be read.  The first read
  // takes in as much as most cache records need, so that one read is enough.
  fs::File file;
  fs::Status status = fs::OpenRead(id.path.c_str(), &file);
  if (status != fs::Status::kOk) return OpenFailure(status, CC_IO);
  uint64_t size = 0;
  cc_result result = fs::Size(file, &size) == fs::Status::kOk ? CC_NOERROR : CC_IO;
  size_t first = size < kInfoRead ? static_cast<size_t>(size) : kInfoRead;
  buffer->Clear();
  if (result == CC_NOERROR && first < kHeaderSize + 8) result = CC_FORMAT;
  if (result == CC_NOERROR && !buffer->Reserve(first + 1)) result = CC_NOMEM;
  if (result == CC_NOERROR) {
    status = fs::ReadAt(file, 0, buffer->data(), first);
    if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_IO;
  }
  uint64_t committed = 0;
  if (result == CC_NOERROR) result = ParseHeader(buffer->data(), static_cast<size_t>(size), &committed);
  size_t record = 0;
  if (result == CC_NOERROR) {
    const uint8_t *length = buffer->data() + kHeaderSize + 4;
    uint32_t body = static_cast<uint32_t>(length[0]) | static_cast<uint32_t>(length[1]) << 8 |
                    static_cast<uint32_t>(length[2]) << 16 | static_cast<uint32_t>(length[3]) << 24;
    if (body > 2 * (kMaxText + 4) + 4) result = CC_FORMAT;
    record = kHeaderSize + 12 + body;
    if (result == CC_NOERROR && record > committed) result = CC_FORMAT;
  }
  if (result == CC_NOERROR && record > first) {
    // A long name or principal: the rest of the record.
    buffer->Resize(first);
    if (!buffer->Reserve(record + 1)) result = CC_NOMEM;
    if (result == CC_NOERROR) {
      status = fs::ReadAt(file, first, buffer->data() + first, record - first);
      if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_IO;
    }
  }
  fs::Close(file);
  if (result != CC_NOERROR) return result;
  // Parse the prefix as a file of its own: the header, its committed length lowered to the prefix, and the
  // cache record.
  buffer->Resize(record);
  SetCommitted(buffer->data(), record);
  result = ParseCache(buffer->data(), record, info);
  if (result == CC_NOERROR && info->count != 0) result = CC_FORMAT;
  return result;
}

cc_result ReadCacheFrames(const CacheId &id, Bytes *buffer, ParsedCache *parsed) noexcept {
  *parsed = ParsedCache();
  fs::File file;
  fs::Status status = fs::OpenRead(id.path.c_str(), &file);
  if (status != fs::Status::kOk) return OpenFailure(status, CC_IO);
  uint64_t size = 0;
  cc_result result = fs::Size(file, &size) == fs::Status::kOk ? CC_NOERROR : CC_IO;
  if (result == CC_NOERROR && size > (SIZE_MAX >> 2)) result = CC_NOMEM;
  buffer->Clear();
  if (result == CC_NOERROR && !buffer->Reserve(static_cast<size_t>(size) + 1)) result = CC_NOMEM;
  if (result == CC_NOERROR && size > 0) {
    status = fs::ReadAt(file, 0, buffer->data(), static_cast<size_t>(size));
    if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_IO;
  }
  fs::Close(file);
  if (result != CC_NOERROR) return result;
  buffer->Resize(static_cast<size_t>(size));
  return ParseCache(buffer->data(), buffer->size(), parsed);
}

cc_result OpenCacheFile(Store *store, const CacheId &id, Bytes *buffer, ParsedCache *parsed) noexcept {
  if (parsed->unopened == 0) return CC_NOERROR;
  const RecordKey *key = nullptr;
  cc_result result = SealingKey(store, false, &key);
  if (result != CC_NOERROR) return result;
  bool other_key = false;
  result = OpenSealedCreds(buffer->data(), parsed, *key, &other_key);
  if (other_key) Report("cannot read %s: it was sealed with a store key this store no longer has", id.path.c_str());
  return result;
}

cc_result ReadWholeCache(Store *store, const CacheId &id, Bytes *buffer, ParsedCache *parsed) noexcept {
  cc_result result = ReadCacheFrames(id, buffer, parsed);
  return result == CC_NOERROR ? OpenCacheFile(store, id, buffer, parsed) : result;
}

cc_result ReplaceCacheFile(Store *store, const CacheId &id, const Bytes &file) noexcept {
  ChangeFiles change;
  cc_result result = OpenChangeFiles(store, &change);
  if (result != CC_NOERROR) return result;
  Bytes temp;
  fs::File out = fs::kNoFile;
  fs::Status status = fs::Status::kBusy;
  // Counted before the file can exist, and again only once it no longer does: a writer killed in between is
  // seen by whoever destroys the cache.
  BeginTemporary(store, id.key);
  for (int attempt = 0; attempt < kTemporaryNameTries && status == fs::Status::kBusy; ++attempt) {
    if (!TempPathFor(*store, id.path, &temp)) return CC_NOMEM;
    status = fs::CreateTemporary(temp.c_str(), &out);
    // The folder of temporary files was removed under the running process: it is made again, once.
    if (status == fs::Status::kMissing && attempt == 0 &&
        fs::MakePrivateSubfolder(store->temporary.c_str()) == fs::Status::kOk) {
      status = fs::Status::kBusy;
      continue;
    }
    // The name carries this process's id and a number it never uses twice, so a file already there is a
    // killed process's that had the same id (and goes now), or a live writer's of another process namespace.
    if (status == fs::Status::kBusy) fs::RemoveAbandoned(temp.c_str());
  }
  if (status != fs::Status::kOk) {
    EndTemporary(store, id.key);
    return CC_WRITE;
  }
  FileCloser closer(&out);
  status = fs::WriteAt(out, 0, file.data(), file.size());
  if (status == fs::Status::kOk) status = FlushData(out);
  if (status == fs::Status::kOk) {
    PauseIfAsked(PausePoint::kRename);
    // A listing reads the folder with no rename under way.  A listing that holds the folder for longer than the
    // lock wait (a stopped process) delays the rename, but never fails it.
    bool folder_held = LockCache(store, kFolderLock, LockMode::kRead) == CC_NOERROR;
    status = fs::Rename(temp.c_str(), id.path.c_str());
    if (folder_held) UnlockCache(store, kFolderLock, LockMode::kRead);
  }
  if (status != fs::Status::kOk) {
    fs::Status removed = fs::Remove(temp.c_str());
    if (removed == fs::Status::kOk || removed == fs::Status::kMissing) EndTemporary(store, id.key);
    return CC_WRITE;
  }
  EndTemporary(store, id.key);
  // Both folders changed; once both are on the device a power cut leaves the new file and no second name of it.
  fs::FlushFolder(store->path.c_str());
  fs::FlushFolder(store->temporary.c_str());
  RecordChange(store, &change);
  return CC_NOERROR;
}

cc_result AppendCacheRecord(Store *store, const CacheId &id, const Bytes &record, Verified *verified) noexcept {
  fs::File file;
  fs::Status status = fs::OpenUpdate(id.path.c_str(), &file);
  if (status == fs::Status::kMissing) ReportIfFolderGone(store);
  if (status != fs::Status::kOk) return OpenFailure(status, CC_WRITE);
  FileCloser closer(&file);
  ChangeFiles change;
  cc_result result = OpenChangeFiles(store, &change);
  if (result != CC_NOERROR) return result;
  // The file's stamp gives its size too; while it stays the same, nothing but this handle touched the file.
  fs::Stamp before;
  result = fs::StampOf(file, &before) == fs::Status::kOk ? CC_NOERROR : CC_WRITE;
  uint64_t size = before.size;
  uint8_t header[kHeaderSize];
  uint64_t committed = 0;
  uint32_t format = 0;
  if (result == CC_NOERROR) {
    status = fs::ReadAt(file, 0, header, sizeof header);
    if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_WRITE;
  }
  if (result == CC_NOERROR && size > UINT32_MAX * uint64_t{16}) result = CC_WRITE;
  if (result == CC_NOERROR) result = ParseHeader(header, static_cast<size_t>(size), &committed, &format);
  // A record appended to a damaged file could never be read back: the committed part is checked whole, seals
  // included, once per handle, and again whenever anything but this handle's own appends touched the file.  A
  // file of an older store, whose credentials lie in the clear, is written anew with all of them sealed.
  Bytes rewritten;
  if (result == CC_NOERROR && (format == kClearFormat || !(verified->valid && verified->stamp == before))) {
    Bytes whole;
    ParsedCache parsed;
    if (!whole.Reserve(static_cast<size_t>(committed) + 1)) result = CC_NOMEM;
    if (result == CC_NOERROR) {
      status = fs::ReadAt(file, 0, whole.data(), static_cast<size_t>(committed));
      if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_WRITE;
    }
    if (result == CC_NOERROR) {
      whole.Resize(static_cast<size_t>(committed));
      result = ParseCache(whole.data(), whole.size(), &parsed);
    }
    if (result == CC_NOERROR) result = OpenCacheFile(store, id, &whole, &parsed);
    const RecordKey *key = nullptr;
    if (result == CC_NOERROR && format == kClearFormat) result = SealingKey(store, true, &key);
    if (result == CC_NOERROR && format == kClearFormat) {
      result = EncodeSealedFile(whole.data(), parsed, *key, nullptr, nullptr, &rewritten);
      if (result == CC_NOERROR && !rewritten.Append(record.data(), record.size())) result = CC_NOMEM;
      if (result == CC_NOERROR) SetCommitted(rewritten.data(), rewritten.size());
    }
    FreeParsed(&parsed);
  }
  verified->valid = false;
  if (result == CC_NOERROR && format == kClearFormat) {
    closer.Close();
    return ReplaceCacheFile(store, id, rewritten);
  }
  // An append that a killed process left unfinished lies beyond the committed length; cut it off first.  The
  // record goes to the device before the header that counts it.
  if (result == CC_NOERROR && size > committed && fs::Truncate(file, committed) != fs::Status::kOk) result = CC_WRITE;
  if (result == CC_NOERROR && (fs::WriteAt(file, committed, record.data(), record.size()) != fs::Status::kOk ||
                               FlushData(file) != fs::Status::kOk)) {
    result = CC_WRITE;
  }
  if (result == CC_NOERROR) {
    SetCommitted(header, committed + record.size());
    if (fs::WriteAt(file, 16, header + 16, 12) != fs::Status::kOk || FlushData(file) != fs::Status::kOk) {
      result = CC_WRITE;
    }
  }
  if (result != CC_NOERROR) return result;
  verified->valid = fs::StampOf(file, &verified->stamp) == fs::Status::kOk;
  RecordChange(store, &change);
  return CC_NOERROR;
}

cc_result RemoveCacheFile(Store *store, const CacheId &id) noexcept {
  ChangeFiles change;
  cc_result result = OpenChangeFiles(store, &change);
  if (result != CC_NOERROR) return result;
  // Only a file the store made is removed; anything else in its place stays for its owner to look at.
  fs::Status status = fs::RemoveChecked(id.path.c_str());
  if (status == fs::Status::kMissing) ReportIfFolderGone(store);
  if (status != fs::Status::kOk) return OpenFailure(status, CC_WRITE);
  fs::FlushFolder(store->path.c_str());
  // No session key outlives its cache: the temporary files its killed writers left go with it.
  SweepCacheLeftovers(store, id);
  RecordChange(store, &change);
  return CC_NOERROR;
}

}  // namespace krbcc
