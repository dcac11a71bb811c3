// What the Windows file layer's two halves share: paths and the user's identity.  The store keeps every path
// as UTF-8; each file call turns it into the full wide path Windows takes ("\\?\C:\...",
// "\\?\UNC\server\share\..."), so that no character is bent by an ANSI code page and no MAX_PATH limit applies.
#ifndef OUTSIDE_KRBCC64_INTERNAL_FS_WINDOWS_SUPPORT_H_
#define OUTSIDE_KRBCC64_INTERNAL_FS_WINDOWS_SUPPORT_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/win32.h"

namespace krbcc {
namespace fs {

// The longest path the wide calls accept, in UTF-16 units.
inline constexpr size_t kMaxWidePath = 32767;

// A wide text on the shared heap, released with the object.
class WideText {
 public:
  WideText() = default;
  WideText(const WideText &) = delete;
  WideText &operator=(const WideText &) = delete;
  ~WideText();

  // Room for `count` characters and a terminator; the text is then empty.  False when memory runs out.
  bool Reserve(size_t count) noexcept;
  // Appends `count` characters (the terminator is kept); false when memory runs out.
  bool Append(const wchar_t *text, size_t count) noexcept;

  wchar_t *data() noexcept { return text_; }
  const wchar_t *c_str() const noexcept { return text_ != nullptr ? text_ : L""; }
  size_t size() const noexcept { return size_; }
  // After writing into data() directly: the text ends at `size`.
  void SetSize(size_t size) noexcept;

 private:
  wchar_t *text_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

enum class PathProblem { kNone, kNotUtf8, kTooLong, kNoMemory };

// ToWide(), WideToUtf8()
//
// Convert between UTF-8 and UTF-16 exactly, never substituting a character.  ToWide: kNotUtf8 for bytes that
// are not UTF-8, kTooLong past kMaxWidePath.  WideToUtf8: false for an unpaired surrogate or when the text does
// not fit into `size` bytes with its terminator.
PathProblem ToWide(const char *text, WideText *out) noexcept;
bool WideToUtf8(const wchar_t *text, size_t count, char *buffer, size_t size) noexcept;

// FullPath()
//
// The UTF-8 path as the full, prefixed wide path of the file calls: relative paths are taken from the current
// folder, "." and ".." are resolved and '/' becomes '\'.  Paths that already carry "\\?\" or name a device
// ("\\.\") are kept as they are.  kNone on success; otherwise `out` is unusable.
PathProblem FullPath(const char *path, WideText *out) noexcept;

// WhereItLies()
//
// Whether the open `handle` is the entry that `path` (a full path from FullPath) names in its folder.  Wine shows
// a Unix symbolic link as a plain file and opens what it points to, even when asked to open a link as itself; so
// the place where the system really found the file (its volume and its path there, every link resolved, as
// GetFinalPathNameByHandleW tells it) must be the named folder's place with the named entry in it, compared
// without regard to case as the file system finds names.  The folder's own path may pass through links: that
// is the user's choice of store.  kUnknown when the system cannot tell either place.
enum class Place { kNamed, kElsewhere, kUnknown, kNoMemory };
Place WhereItLies(HANDLE handle, const WideText &path) noexcept;

// PlaceClock(): the system's time now, in the 100-nanosecond units of the file times; read just before an open
// whose place WhereItLiesSince checks.
uint64_t PlaceClock() noexcept;

// WhereItLiesSince()
//
// WhereItLies for a handle that was opened after `opened_at` (PlaceClock), answered from this process's memory
// where an earlier check of the same path still holds: the handle is the same file (its index on the volume)
// and the folder that the path names has the same change time as it had then.  Every entry made in a folder,
// removed from it or renamed in, out or within it, and every move of the folder itself, moves the folder's
// change time on, so the file is still the very entry that was checked.  A check is remembered only where that
// is certain: on a local volume (a network file system's times are another clock's, and its client may answer
// from a cache), with times finer than a second, and once the folder's last change lies far enough before the
// open that any later change is stamped later.  The memory is a small table that takes no memory of its own
// (long paths are checked every time).  Answers as WhereItLies does.
Place WhereItLiesSince(HANDLE handle, const WideText &path, uint64_t opened_at) noexcept;

// How long before a checked open the folder's last change must lie for the check to be remembered (100-ns
// units): far longer than the clock ticks with which systems stamp their changes.
inline constexpr uint64_t kSettledFolder = 100 * 10000;

// Why an entry whose handle lies elsewhere is refused, for the "not using" line.
inline constexpr char kLeadsElsewhere[] =
    "it leads outside its folder (a link that this system does not show as one), which the store never follows";

// ErrorText()
//
// The system's text for a Windows error as UTF-8 in `buffer`, without its final period and line end, or
// "Windows error N"; returns `buffer`.
const char *ErrorText(DWORD error, char *buffer, size_t size) noexcept;

// The process's user and the owner its new objects get (the user, or the Administrators group for an elevated
// administrator), read from the process token once.
class Identity {
 public:
  PSID user() const noexcept { return const_cast<unsigned char *>(user_); }
  // Whether an object with this owner is the user's own.
  bool Owns(PSID owner) const noexcept;

 private:
  friend const Identity *ProcessIdentity() noexcept;
  unsigned char user_[SECURITY_MAX_SID_SIZE] = {};
  unsigned char owner_[SECURITY_MAX_SID_SIZE] = {};
};

// ProcessIdentity(): the process's identity; null when its token cannot be read.
const Identity *ProcessIdentity() noexcept;

}  // namespace fs
}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_FS_WINDOWS_SUPPORT_H_
