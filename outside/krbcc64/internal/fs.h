// The few file-system and process calls the store needs, with one implementation per host family
// (fs_posix.cc, fs_windows*.cc; CMake picks one).  Paths are 8-bit texts, UTF-8 on Windows; every call reports
// failure through its result and never aborts.
//
// The store trusts only what it made.  Every file it opens is opened without following a link and without
// waiting on a FIFO, and then checked: a regular file of the user, closed to everyone else, with one name.
// Anything else is refused (kRefused), and the refusal, like a folder that cannot be read or written, is told
// once per process on standard error: "krbcc64: " and a sentence naming the path and the cause (report.h).
#ifndef OUTSIDE_KRBCC64_INTERNAL_FS_H_
#define OUTSIDE_KRBCC64_INTERNAL_FS_H_

#include <stddef.h>
#include <stdint.h>

namespace krbcc {
namespace fs {

// An open file: a descriptor on POSIX, a HANDLE on Windows; kNoFile when none.
using File = intptr_t;
inline constexpr File kNoFile = -1;

// kMissing: there is no such file (only this means absent).  kBusy: a lock or a name is held by another.
// kRefused: something is there that the store did not make or that is not the user's.  kReadOnly: the folder or
// the file system refuses to be written.  kError: any other failure.
enum class Status { kOk, kMissing, kBusy, kRefused, kReadOnly, kError };

// A file's identity and state, as far as a change to it would show: two stamps of a file are equal only while
// nobody has written, cut, replaced or renamed it (on Windows the change time alone tells a replaced file, and
// device and file stay 0).
struct Stamp {
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t size = 0;
  int64_t changed_ns = 0;
  bool operator==(const Stamp &) const = default;
};

// The host's path separator.
char Separator() noexcept;

// EnvironmentPath()
//
// Writes into `buffer` the value of the environment variable `name` as UTF-8 (on Windows read as wide text, so
// that no character is lost to the ANSI code page).  kMissing when it is not set or empty; kError (told when it
// cannot be written as UTF-8 or is too long for any path) when it does not fit.
Status EnvironmentPath(const char *name, char *buffer, size_t size) noexcept;

// DefaultStoreFolder()
//
// Writes into `buffer` the path of the user's default store folder: "krbcc64" under the user's runtime folder
// or, without one, under the user's local application-data folder, both taken from the environment.  Creates
// missing folders above it (owner-only), not the store folder itself.  kError (told) when the environment names
// no such folder or the path does not fit.
Status DefaultStoreFolder(char *buffer, size_t size) noexcept;

// MakePrivateDir()
//
// Creates the folder open only to its owner (0700 on POSIX; on Windows a protected DACL for the user and
// SYSTEM).  An existing folder is fine.  kError (told) when it cannot be made or the path exists as something else.
Status MakePrivateDir(const char *path) noexcept;

// CheckPrivateDir()
//
// Makes sure that the existing folder is the user's own and closed to everyone else (on POSIX: owned by the
// effective user, its mode narrowed to 0700 when it allows more; on Windows: owned by the user, its DACL
// replaced by the private one when it lets anyone else in).
// kRefused (told) when another user owns it or it cannot be narrowed: another user could plant files in it.
Status CheckPrivateDir(const char *path) noexcept;

// MakePrivateSubfolder()
//
// Creates a folder inside the store owner-only, or checks the existing one as CheckPrivateDir does, except
// that it must not be a link: kRefused (told) for a link, a file or another user's folder.
Status MakePrivateSubfolder(const char *path) noexcept;

// FolderId()
//
// The folder's identity (device and file number), the same however its path is spelled.  kMissing, kError.
Status FolderId(const char *path, uint64_t *device, uint64_t *file) noexcept;

// OpenRead(), OpenUpdate(), OpenLockFile(), OpenAppendFile()
//
// OpenRead opens an existing file for reading; OpenUpdate for reading and writing; both give kMissing when the
// file does not exist.  OpenLockFile opens the file for reading and writing, creating it (owner-only) when
// missing; OpenAppendFile the same for writes that always go to the end (Append).  All refuse what the store
// would not have made (kRefused) and give kReadOnly where writing is refused.  Every open allows other
// processes to read, write, rename over and delete the file meanwhile.  Release with Close.
Status OpenRead(const char *path, File *out) noexcept;
Status OpenUpdate(const char *path, File *out) noexcept;
Status OpenLockFile(const char *path, File *out) noexcept;
Status OpenAppendFile(const char *path, File *out) noexcept;
void Close(File file) noexcept;

// Exists()
//
// Whether anything at all is there under that name, without opening or following it: kOk, kMissing, kError.
Status Exists(const char *path) noexcept;

// Size(), StampOf(), ReadAt(), WriteAt(), Append(), Truncate(), Flush()
//
// Whole-buffer operations at an absolute offset: ReadAt gives kOk only when all `size` bytes were read and
// kMissing when the file ends earlier; WriteAt gives kOk only when all were written.  On Windows they move the
// handle's file position, so one thread at a time reads or writes through a handle.  Append writes at the end
// of a file opened with OpenAppendFile, in one piece even when other processes append at the same time.  Flush
// forces the file's data to the device.
Status Size(File file, uint64_t *size) noexcept;
Status StampOf(File file, Stamp *out) noexcept;
Status ReadAt(File file, uint64_t offset, void *buffer, size_t size) noexcept;
Status WriteAt(File file, uint64_t offset, const void *buffer, size_t size) noexcept;
Status Append(File file, const void *buffer, size_t size) noexcept;
Status Truncate(File file, uint64_t size) noexcept;
Status Flush(File file) noexcept;

// CreateTemporary()
//
// Creates a writer's temporary file (owner-only; the name must be new) and holds it, until it is closed, in a
// way that RemoveAbandoned of any process sees as a live writer.  kBusy when the name is taken (or was just
// taken over by a sweeper): try another name.  kReadOnly (told) when the folder refuses new files.  Write it
// with WriteAt and Flush, then Rename it into place or Remove it, and Close it last.
Status CreateTemporary(const char *path, File *out) noexcept;

// Rename()
//
// Renames the file over `to`, replacing what was there in one step: readers see the old file or the new one,
// never a mix.  kMissing when `from` is gone; kReadOnly (told) when the folder refuses.
Status Rename(const char *from, const char *to) noexcept;

// Remove()
//
// Removes the file; kMissing when there was none; kReadOnly (told) when the folder refuses.  Open handles of
// other readers keep the old contents.
Status Remove(const char *path) noexcept;

// RemoveChecked()
//
// Removes a file the store could have made, checked as the opens check what they open: anything else is
// refused (kRefused, told) and stays.  kMissing when there was none; kReadOnly (told) when the folder refuses;
// kError (told when another program holds it open so that it cannot go).
Status RemoveChecked(const char *path) noexcept;

// FlushFolder()
//
// Forces the folder's entries to the device, so that a rename or removal in it survives a power cut.
Status FlushFolder(const char *path) noexcept;

// RemoveAbandoned()
//
// Removes a temporary file whose writer is gone (killed, or ended without clearing up): kOk when it was
// removed, kBusy when its writer still holds it, kMissing, kRefused (told) when it is not a file the store made,
// which stays.
Status RemoveAbandoned(const char *path) noexcept;

// ListDir()
//
// Calls `visit` with each entry name of the folder (not "." or ".."), in no particular order.  kMissing when the
// folder does not exist; kRefused (told) when another user owns it; kError (told when it cannot be read) for
// any failure, also one after some entries were visited: the caller then has no complete list.
Status ListDir(const char *path, void (*visit)(void *state, const char *name), void *state) noexcept;

// TryLock(), Unlock(), LockHeldElsewhere()
//
// A record lock on the byte range [offset, offset + 1) of an open lock file, held by this process until
// Unlock: shared or exclusive.  TryLock never waits: kBusy when another process holds a conflicting lock (the
// store's waits take turns through lock_line.h).  Changing a held shared lock into an exclusive one is a new
// TryLock of the same range.  LockHeldElsewhere tells whether another process holds a lock on the byte; true
// when that cannot be told.  Where the system can tell it only by trying the lock (Windows), the look holds the
// byte for a moment.
Status TryLock(File file, uint64_t offset, bool exclusive) noexcept;
void Unlock(File file, uint64_t offset) noexcept;
bool LockHeldElsewhere(File file, uint64_t offset) noexcept;

// MapShared(), Unmap()
//
// Maps the first `size` bytes of the open file into memory, readable and writable and shared with every process
// that maps the file, growing the file to `size` first when it is shorter; what is mapped must not be cut
// meanwhile.  kError when it cannot be done.  Release with Unmap(view, size) before the file is closed.
Status MapShared(File file, size_t size, void **view) noexcept;
void Unmap(void *view, size_t size) noexcept;

// ProcessId(), SleepMs(), MonotonicMs(), ClockSeconds()
//
// ClockSeconds is the system's clock in seconds since 1970, as time() gives it; on Windows it is read without
// the C runtime's look at the time zone, which under Wine reads the host's zone file at every call.
uint32_t ProcessId() noexcept;
void SleepMs(uint32_t ms) noexcept;
uint64_t MonotonicMs() noexcept;
uint64_t ClockSeconds() noexcept;

}  // namespace fs
}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_FS_H_
