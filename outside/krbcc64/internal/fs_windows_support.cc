// UTF-8 paths turned into the full wide paths of the Windows file calls; the user's identity from the token.
#include "outside/krbcc64/internal/fs_windows_support.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <mutex>

#include "outside/krbcc64/internal/spin_lock.h"
#include "platform/win32.h"
#include "runtime/memory.h"
// After the platform header, which brings in the SDK.
#include <winternl.h>

namespace krbcc {
namespace fs {

WideText::~WideText() { rt_free(text_); }

// Starts the text afresh with room for `count` characters and a terminator; the old content is
// dropped, but a failed allocation leaves it untouched. The capacity counts the terminator, so
// Reserve(128) on a new object gives 129.
bool WideText::Reserve(size_t count) noexcept {
  if (count >= capacity_) {
    void *grown = rt_realloc(text_, (count + 1) * sizeof(wchar_t));
    if (grown == nullptr) return false;
    text_ = static_cast<wchar_t *>(grown);
    capacity_ = count + 1;
  }
  size_ = 0;
  text_[0] = L'\0';
  return true;
}

// Adds to the end and keeps the text terminated; on failure it is unchanged. `text` must not point
// into this object, whose buffer may move when it grows.
bool WideText::Append(const wchar_t *text, size_t count) noexcept {
  if (size_ + count >= capacity_) {
    size_t wanted = size_ + count + 1;
    // Doubling keeps repeated appends cheap: with capacity 10 and size 8, adding 4 needs 13 and
    // gets 20.
    if (wanted < 2 * capacity_) wanted = 2 * capacity_;
    void *grown = rt_realloc(text_, wanted * sizeof(wchar_t));
    if (grown == nullptr) return false;
    text_ = static_cast<wchar_t *>(grown);
    capacity_ = wanted;
  }
  memcpy(text_ + size_, text, count * sizeof(wchar_t));
  size_ += count;
  text_[size_] = L'\0';
  return true;
}

// Records the length after a Windows call has written straight into data(); a size that leaves no
// room for the terminator is ignored.
void WideText::SetSize(size_t size) noexcept {
  if (size < capacity_) {
    size_ = size;
    text_[size] = L'\0';
  }
}

PathProblem ToWide(const char *text, WideText *out) noexcept {
  if (text[0] == '\0') return out->Reserve(0) ? PathProblem::kNone : PathProblem::kNoMemory;
  // Without MB_ERR_INVALID_CHARS a stray byte would become U+FFFD and name another file.
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (count <= 0)
    return GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? PathProblem::kNotUtf8 : PathProblem::kTooLong;
  // `count` includes the terminator, as the -1 length asks for: "abc" gives 4, hence the + 1 here
  // and SetSize(3) below.
  if (static_cast<size_t>(count) > kMaxWidePath + 1) return PathProblem::kTooLong;
  if (!out->Reserve(count)) return PathProblem::kNoMemory;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out->data(), count) != count) {
    return PathProblem::kNotUtf8;
  }
  out->SetSize(count - 1);
  return PathProblem::kNone;
}

bool WideToUtf8(const wchar_t *text, size_t count, char *buffer, size_t size) noexcept {
  if (size == 0 || count > kMaxWidePath) return false;
  // Handled apart because WideCharToMultiByte fails on a zero length.
  if (count == 0) {
    buffer[0] = '\0';
    return true;
  }
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(count), buffer,
                              static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size - 1), nullptr, nullptr);
  if (n <= 0) return false;
  buffer[n] = '\0';
  return true;
}

PathProblem FullPath(const char *path, WideText *out) noexcept {
  WideText given;
  PathProblem problem = ToWide(path, &given);
  if (problem != PathProblem::kNone) return problem;
  const wchar_t *text = given.c_str();
  // Already in a prefixed form: taken literally, with no resolving.
  if (wcsncmp(text, L"\\\\?\\", 4) == 0 || wcsncmp(text, L"\\\\.\\", 4) == 0) {
    return out->Reserve(given.size()) && out->Append(text, given.size()) ? PathProblem::kNone
                                                                         : PathProblem::kNoMemory;
  }
  if (given.size() == 0) return PathProblem::kNotUtf8;
  DWORD needed = GetFullPathNameW(text, 0, nullptr, nullptr);
  if (needed == 0 || needed > kMaxWidePath) return PathProblem::kTooLong;
  WideText full;
  if (!full.Reserve(needed)) return PathProblem::kNoMemory;
  DWORD written = GetFullPathNameW(text, needed + 1, full.data(), nullptr);
  // A result above `needed` means the full path grew between the two calls, as when another thread
  // changes the current directory.
  if (written == 0 || written > needed) return PathProblem::kTooLong;
  full.SetSize(written);
  const wchar_t *resolved = full.c_str();
  bool ok;
  // Resolving can itself yield such a prefix, as //?/C:/a becomes \\?\C:\a; a second one would
  // break the path.
  if (wcsncmp(resolved, L"\\\\?\\", 4) == 0 || wcsncmp(resolved, L"\\\\.\\", 4) == 0) {
    ok = out->Reserve(written) && out->Append(resolved, written);
  } else if (resolved[0] == L'\\' && resolved[1] == L'\\') {
    // The two leading backslashes give way to eight characters, a net gain of six: \\srv\x (7)
    // becomes \\?\UNC\srv\x (13).
    ok = out->Reserve(written + 6) && out->Append(L"\\\\?\\UNC\\", 8) && out->Append(resolved + 2, written - 2);
  } else {
    ok = out->Reserve(written + 4) && out->Append(L"\\\\?\\", 4) && out->Append(resolved, written);
  }
  if (!ok) return PathProblem::kNoMemory;
  // Measured again because the prefix can push a path that passed the earlier check over the
  // limit.
  return out->size() > kMaxWidePath ? PathProblem::kTooLong : PathProblem::kNone;
}

namespace {

enum class Told { kTold, kNotTold, kNoMemory };

// Where the system found the open file: its volume and its path on that volume, every link on the way
// resolved (the name the file system reached it by, as GetFinalPathNameByHandleW reports it, which Wine
// cannot do past MAX_PATH).
Told WhereOpened(HANDLE handle, DWORD *volume, WideText *name) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return Told::kNotTold;
  *volume = info.dwVolumeSerialNumber;
  constexpr size_t kBytes = sizeof(FILE_NAME_INFO) + kMaxWidePath * sizeof(wchar_t);
  FILE_NAME_INFO *found = static_cast<FILE_NAME_INFO *>(rt_malloc(kBytes));
  if (found == nullptr) return Told::kNoMemory;
  Told told = Told::kNotTold;
  if (GetFileInformationByHandleEx(handle, FileNameInfo, found, kBytes) &&
      found->FileNameLength % sizeof(wchar_t) == 0) {
    size_t length = found->FileNameLength / sizeof(wchar_t);
    told = name->Reserve(length) && name->Append(found->FileName, length) ? Told::kTold : Told::kNoMemory;
  }
  rt_free(found);
  return told;
}

bool SameName(const wchar_t *a, size_t a_length, const wchar_t *b, size_t b_length) {
  return a_length == b_length &&
         CompareStringOrdinal(a, static_cast<int>(a_length), b, static_cast<int>(b_length), TRUE) == CSTR_EQUAL;
}

// The open file's or folder's final path, every link on the way resolved, with its drive ("\\?\C:\..." or
// "\\?\UNC\..."): one question to the system, where the volume's serial takes a query of the volume (under Wine a
// round trip through another process).  kNotTold where the system has no such name for it (a volume without a
// drive letter; past MAX_PATH under Wine).
Told FinalPath(HANDLE handle, WideText *out) {
  for (DWORD room = MAX_PATH + 1;;) {
    if (!out->Reserve(room)) return Told::kNoMemory;
    DWORD length = GetFinalPathNameByHandleW(handle, out->data(), room, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return Told::kNotTold;
    if (length < room) {
      out->SetSize(length);
      return Told::kTold;
    }
    if (length > kMaxWidePath + 1) return Told::kNotTold;
    room = length;  // the length it needs, its terminator included
  }
}

// The final paths of the folders the store's files lie in, each looked up by the first check of a file in it
// and kept for the process's life: a folder's place stays as long as the folder does, and a folder put in
// its place elsewhere only makes its files be refused.
struct KnownFolder {
  wchar_t *texts;  // the folder as named, then its final path; on the shared heap, never released
  size_t named_length, final_length;
  bool local;  // on a volume of this machine (not a network file system)
};
constexpr size_t kKnownFolders = 8;
constinit SpinLock known_mutex;
constinit KnownFolder known_folders[kKnownFolders] = {};
constinit size_t known_count = 0;

// The kind of device a volume is, as the native call tells it (the SDK declares the record for drivers only).
struct DeviceKind {
  ULONG type, characteristics;
};
constexpr ULONG kNetworkFileSystem = 0x14, kRemoteDevice = 0x10;

// Whether the open folder lies on a volume of this machine; false when the system cannot tell.
bool OnLocalVolume(HANDLE folder) {
  IO_STATUS_BLOCK io;
  DeviceKind kind;
  if (!NT_SUCCESS(NtQueryVolumeInformationFile(folder, &io, &kind, sizeof kind, FileFsDeviceInformation))) {
    return false;
  }
  return kind.type != kNetworkFileSystem && (kind.characteristics & kRemoteDevice) == 0;
}

// The final path of the folder named `folder`, kept or looked up now, and whether it lies on a local volume.
Told FolderFinalPath(const WideText &folder, WideText *out, bool *local) {
  {
    std::lock_guard<SpinLock> guard(known_mutex);
    for (size_t i = 0; i < known_count; ++i) {
      const KnownFolder &k = known_folders[i];
      if (k.named_length == folder.size() && wmemcmp(k.texts, folder.c_str(), k.named_length) == 0) {
        *local = k.local;
        return out->Reserve(k.final_length) && out->Append(k.texts + k.named_length, k.final_length)
                   ? Told::kTold
                   : Told::kNoMemory;
      }
    }
  }
  HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Told::kNotTold;
  Told told = FinalPath(handle, out);
  *local = told == Told::kTold && OnLocalVolume(handle);
  CloseHandle(handle);
  if (told != Told::kTold) return told;
  wchar_t *texts = static_cast<wchar_t *>(rt_malloc((folder.size() + out->size()) * sizeof(wchar_t)));
  std::lock_guard<SpinLock> guard(known_mutex);
  if (texts != nullptr && known_count < kKnownFolders) {
    wmemcpy(texts, folder.c_str(), folder.size());
    wmemcpy(texts + folder.size(), out->c_str(), out->size());
    known_folders[known_count++] = KnownFolder{texts, folder.size(), out->size(), *local};
  } else {
    rt_free(texts);
  }
  return Told::kTold;
}

// Whether `found` is "<folder>\<leaf>", compared as the file system finds names.
bool InFolder(const WideText &found, const WideText &folder, const wchar_t *leaf, size_t leaf_length) {
  size_t base = folder.size();
  if (base > 0 && folder.c_str()[base - 1] == L'\\') --base;
  const wchar_t *text = found.c_str();
  return found.size() > base + 1 && SameName(text, base, folder.c_str(), base) && text[base] == L'\\' &&
         SameName(text + base + 1, found.size() - base - 1, leaf, leaf_length);
}

// Where the leaf of the full path `path` begins, or 0 when the path names no entry of a folder.
size_t LeafOf(const WideText &path) {
  const wchar_t *text = path.c_str();
  size_t leaf = path.size();
  while (leaf > 0 && text[leaf - 1] != L'\\') --leaf;
  return leaf == path.size() ? 0 : leaf;
}

// The length of the folder's part of `path`, whose leaf begins at `leaf`: the folder as named.  A drive's root
// keeps its backslash ("\\?\C:\"), which opens the folder and not the volume.
size_t FolderLength(const WideText &path, size_t leaf) {
  return leaf >= 2 && path.c_str()[leaf - 2] == L':' ? leaf : leaf - 1;
}

// WhereItLies, telling in *local whether the answer came from the final paths, the folder's on a local volume.
Place CheckPlace(HANDLE handle, const WideText &path, bool *local) {
  *local = false;
  const wchar_t *text = path.c_str();
  size_t leaf = LeafOf(path);
  if (leaf == 0) return Place::kUnknown;
  WideText folder_path, folder_name, file_name;
  size_t folder_length = FolderLength(path, leaf);
  if (!folder_path.Reserve(folder_length) || !folder_path.Append(text, folder_length)) return Place::kNoMemory;
  // The file's final path (drive and path) in the folder's, the folder's kept from its first look.
  Told told = FinalPath(handle, &file_name);
  if (told == Told::kTold) told = FolderFinalPath(folder_path, &folder_name, local);
  if (told == Told::kNoMemory) return Place::kNoMemory;
  if (told == Told::kTold) {
    return InFolder(file_name, folder_name, text + leaf, path.size() - leaf) ? Place::kNamed : Place::kElsewhere;
  }
  *local = false;
  // Where the system has no final path with a drive for them: each one's volume and path on it.
  HANDLE folder = CreateFileW(folder_path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return Place::kUnknown;
  DWORD folder_volume = 0, file_volume = 0;
  told = WhereOpened(folder, &folder_volume, &folder_name);
  if (told == Told::kTold) told = WhereOpened(handle, &file_volume, &file_name);
  CloseHandle(folder);
  if (told != Told::kTold) return told == Told::kNoMemory ? Place::kNoMemory : Place::kUnknown;
  // The file must lie in the folder, under its own name: "<folder>\<leaf>" on the folder's volume.
  return file_volume == folder_volume && InFolder(file_name, folder_name, text + leaf, path.size() - leaf)
             ? Place::kNamed
             : Place::kElsewhere;
}

// The native calls that answer from what the system keeps of the file, with no round trip to another process
// (under Wine, no call to its server): the file's index on its volume, and the times of a path.  The SDK
// declares their records, and the second call, for drivers only.
struct FileIndex {
  LARGE_INTEGER index;
};
struct PathTimes {
  LARGE_INTEGER created, accessed, written, changed;
  ULONG attributes;
};
extern "C" NTSTATUS NTAPI NtQueryAttributesFile(const OBJECT_ATTRIBUTES *object, PathTimes *times);

// The open file's index on its volume; false when the system gives none.
bool IndexOf(HANDLE handle, uint64_t *out) {
  IO_STATUS_BLOCK io;
  FileIndex found;
  if (!NT_SUCCESS(NtQueryInformationFile(handle, &io, &found, sizeof found, FileInternalInformation))) return false;
  *out = static_cast<uint64_t>(found.index.QuadPart);
  return *out != 0;
}

// Paths longer than this are checked at every open: what is remembered is kept without taking memory, so that
// remembering can never fail an open.
constexpr size_t kRememberedPath = 1024;

// The change time of the folder of `path` (a "\\?\" path no longer than kRememberedPath, whose leaf begins at
// `leaf`; the links of the folder's own path followed); false when it cannot be read or the system keeps none.
bool FolderChanged(const WideText &path, size_t leaf, uint64_t *out) {
  const wchar_t *text = path.c_str();
  size_t length = FolderLength(path, leaf);
  if (length < 4 || length > kRememberedPath || wcsncmp(text, L"\\\\?\\", 4) != 0) return false;
  // The native form of the same path: "\??\" in place of "\\?\".
  wchar_t native[kRememberedPath];
  wmemcpy(native, L"\\??\\", 4);
  wmemcpy(native + 4, text + 4, length - 4);
  UNICODE_STRING name;
  name.Buffer = native;
  name.Length = static_cast<USHORT>(length * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  PathTimes times;
  if (!NT_SUCCESS(NtQueryAttributesFile(&object, &times))) return false;
  *out = static_cast<uint64_t>(times.changed.QuadPart);
  return *out != 0;
}

// The checks remembered: the path, the file's index and the folder's change time when it was checked.
struct RememberedPlace {
  size_t length;  // of the path; 0 for a free slot
  wchar_t path[kRememberedPath];
  uint64_t index, folder_changed;
};
constexpr size_t kRememberedPlaces = 16;
constinit SpinLock remembered_mutex;
constinit RememberedPlace remembered[kRememberedPlaces] = {};
constinit size_t remembered_next = 0;

// The slot that remembers `path`, or null; under remembered_mutex.
RememberedPlace *SlotOf(const WideText &path) {
  for (RememberedPlace &r : remembered) {
    if (r.length != 0 && r.length == path.size() && wmemcmp(r.path, path.c_str(), r.length) == 0) return &r;
  }
  return nullptr;
}

// Whether a check of `path` is remembered for the same file, in its folder unchanged since; a remembered check
// that no longer holds is forgotten.
bool Recalled(const WideText &path, uint64_t index, uint64_t folder_changed) {
  std::lock_guard<SpinLock> guard(remembered_mutex);
  RememberedPlace *r = SlotOf(path);
  if (r == nullptr) return false;
  if (r->index == index && r->folder_changed == folder_changed) return true;
  r->index = r->folder_changed = 0;
  return false;
}

// Remembers the check of `path` (no longer than kRememberedPath), in its slot or in the one used longest ago.
void Remember(const WideText &path, uint64_t index, uint64_t folder_changed) {
  std::lock_guard<SpinLock> guard(remembered_mutex);
  RememberedPlace *r = SlotOf(path);
  if (r == nullptr) {
    r = &remembered[remembered_next];
    remembered_next = (remembered_next + 1) % kRememberedPlaces;
  }
  r->length = path.size();
  wmemcpy(r->path, path.c_str(), path.size());
  r->index = index;
  r->folder_changed = folder_changed;
}

// Whether the folder's change stamped `changed`, seen after an open made at `opened_at`, was its last one
// before that open and every later one is stamped later: it lies so long before the open that the coarsest
// clock tick cannot join them.  Stamps in whole seconds come from a file system too coarse for that.
bool Settled(uint64_t changed, uint64_t opened_at) {
  constexpr uint64_t kSecond = 10000000;
  return changed % kSecond != 0 && changed + kSettledFolder <= opened_at;
}

}  // namespace

Place WhereItLies(HANDLE handle, const WideText &path) noexcept {
  bool local;
  return CheckPlace(handle, path, &local);
}

uint64_t PlaceClock() noexcept {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

Place WhereItLiesSince(HANDLE handle, const WideText &path, uint64_t opened_at) noexcept {
  // Both read after the open, so that a change made between the open and the check is one they see.
  uint64_t index = 0, folder_changed = 0;
  size_t leaf = LeafOf(path);
  bool known = leaf != 0 && path.size() <= kRememberedPath && IndexOf(handle, &index) &&
               FolderChanged(path, leaf, &folder_changed);
  if (known && Recalled(path, index, folder_changed)) return Place::kNamed;
  bool local;
  Place place = CheckPlace(handle, path, &local);
  if (place == Place::kNamed && known && local && Settled(folder_changed, opened_at)) {
    Remember(path, index, folder_changed);
  }
  return place;
}

// Trailing dots, spaces and line ends are cut so that the text fits inside a longer message; the
// error number stands in when there is no usable text. Returns `buffer`, for use directly as an
// argument.
const char *ErrorText(DWORD error, char *buffer, size_t size) noexcept {
  wchar_t text[256];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' ' || text[n - 1] == L'.')) --n;
  if (n == 0 || !WideToUtf8(text, n, buffer, size))
    snprintf(buffer, size, "Windows error %lu", static_cast<unsigned long>(error));
  return buffer;
}

namespace {

// Copies the SID of one class of the token's information into `out`; false when it cannot be read.
bool CopyTokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind, unsigned char *out) {
  DWORD size = 0;
  // Expected to fail: it only tells the size needed.
  GetTokenInformation(token, kind, nullptr, 0, &size);
  void *buffer = size != 0 ? rt_malloc(size) : nullptr;
  bool copied = false;
  if (buffer != nullptr && GetTokenInformation(token, kind, buffer, size, &size)) {
    PSID sid =
        kind == TokenUser ? static_cast<TOKEN_USER *>(buffer)->User.Sid : static_cast<TOKEN_OWNER *>(buffer)->Owner;
    // The SID lies inside `buffer`, so it is copied out before the free.
    copied = CopySid(SECURITY_MAX_SID_SIZE, out, sid) != 0;
  }
  rt_free(buffer);
  return copied;
}

// The lock guards both the identity and its flag.
constinit SpinLock identity_mutex;
constinit Identity identity;
constinit bool identity_loaded = false;

}  // namespace

// The token's default owner counts too: for an elevated administrator it can be the Administrators
// group rather than the user.
bool Identity::Owns(PSID owner) const noexcept {
  return owner != nullptr && (EqualSid(owner, user()) || EqualSid(owner, const_cast<unsigned char *>(owner_)));
}

const Identity *ProcessIdentity() noexcept {
  std::lock_guard<SpinLock> guard(identity_mutex);
  if (identity_loaded) return &identity;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  // Set only when both SIDs were read, so a half-filled identity is never handed out and the next
  // call tries again. Once set, the identity no longer changes, and callers can read it without
  // the lock.
  identity_loaded =
      CopyTokenSid(token, TokenUser, identity.user_) && CopyTokenSid(token, TokenOwner, identity.owner_);
  CloseHandle(token);
  return identity_loaded ? &identity : nullptr;
}

}  // namespace fs
}  // namespace krbcc
