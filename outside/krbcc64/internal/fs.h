// The few file-system and process calls the store needs, with one implementation per host family
// (fs_posix.cc, fs_windows*.cc; CMake picks one).  Paths are 8-bit texts, UTF-8 on Windows; every call reports
// failure through its result and never aborts.
#ifndef OUTSIDE_KRBCC64_INTERNAL_FS_H_
#define OUTSIDE_KRBCC64_INTERNAL_FS_H_

#include <stddef.h>
#include <stdint.h>

namespace krbcc {
namespace fs {

// An open file: a descriptor on POSIX, a HANDLE on Windows; kNoFile when none.
using File = intptr_t;
inline constexpr File kNoFile = -1;

enum class Status { kOk, kMissing, kBusy, kError };

// The host's path separator.
char Separator() noexcept;

// EnvironmentPath()
//
// Writes into `buffer` the value of the environment variable `name` as UTF-8 (on Windows read as wide text, so
// that no character is lost to the ANSI code page).  kMissing when it is not set or empty; kError when it does
// not fit or cannot be written as UTF-8.
Status EnvironmentPath(const char *name, char *buffer, size_t size) noexcept;

// DefaultStoreFolder()
//
// Writes into `buffer` the path of the user's default store folder: "krbcc64" under the user's runtime folder
// or, without one, under the user's local application-data folder, both taken from the environment.  Creates
// missing folders above it (owner-only), not the store folder itself.  kError when the environment names no
// such folder or the path does not fit.
Status DefaultStoreFolder(char *buffer, size_t size) noexcept;

// MakePrivateDir()
//
// Creates the folder open only to its owner (0700 on POSIX; on Windows a protected DACL for the user and
// SYSTEM).  An existing folder is fine.  kError when it cannot be made or the path exists as something else.
Status MakePrivateDir(const char *path) noexcept;

// CheckPrivateDir()
//
// Makes sure that the existing folder is the user's own and closed to everyone else (on POSIX: owned by the
// effective user, its mode narrowed to 0700 when it allows more; on Windows: owned by the user, its DACL
// replaced by the private one when it lets anyone else in).  kError when another user owns it or it cannot be
// narrowed: another user could plant files in it.
Status CheckPrivateDir(const char *path) noexcept;

// OpenRead(), OpenUpdate(), OpenLockFile()
//
// OpenRead opens an existing file for reading; OpenUpdate for reading and writing; both give kMissing when the
// file does not exist.  On POSIX none of them follows a symbolic link (kError); on Windows none opens a reparse
// point (a symbolic link, a junction) or anything but a plain file (kError).  OpenLockFile opens the file,
// creating it (owner-only) when missing.  Every open allows other processes to read, write, rename over and
// delete the file meanwhile.  Release with Close.
Status OpenRead(const char *path, File *out) noexcept;
Status OpenUpdate(const char *path, File *out) noexcept;
Status OpenLockFile(const char *path, File *out) noexcept;
void Close(File file) noexcept;

// Size(), ReadAt(), WriteAt(), Truncate(), Flush()
//
// Whole-buffer operations at an absolute offset: ReadAt gives kOk only when all `size` bytes were read and
// kMissing when the file ends earlier; WriteAt gives kOk only when all were written.  Flush forces the file's
// data to the device.
Status Size(File file, uint64_t *size) noexcept;
Status ReadAt(File file, uint64_t offset, void *buffer, size_t size) noexcept;
Status WriteAt(File file, uint64_t offset, const void *buffer, size_t size) noexcept;
Status Truncate(File file, uint64_t size) noexcept;
Status Flush(File file) noexcept;

// WriteNewFile()
//
// Creates `temp_path` (owner-only; it must not exist), writes the bytes, flushes them to the device and renames
// the file over `path`, replacing what was there in one step: readers see the old file or the new one, never a
// mix.  On failure the temporary file is removed and `path` is untouched.
Status WriteNewFile(const char *temp_path, const char *path, const void *data, size_t size) noexcept;

// Remove()
//
// Removes the file; kMissing when there was none.  Open handles of other readers keep the old contents.
Status Remove(const char *path) noexcept;

// SecondsSinceChange()
//
// How long ago the file was last written, in whole seconds (0 for a time in the future).
Status SecondsSinceChange(const char *path, uint64_t *seconds) noexcept;

// ListDir()
//
// Calls `visit` with each entry name of the folder (not "." or ".."), in no particular order.  kMissing when the
// folder does not exist.
Status ListDir(const char *path, void (*visit)(void *state, const char *name), void *state) noexcept;

// TryLock(), WaitLock(), Unlock()
//
// A record lock on the byte range [offset, offset + 1) of an open lock file, held by this process until
// Unlock: shared or exclusive.  TryLock never waits: kBusy when another process holds a conflicting lock.
// WaitLock waits up to `wait_ms` for its turn: processes waiting for one range get it in the order they came,
// and one that has just let go of it queues behind them; kBusy when the time ran out.  Changing a held shared
// lock into an exclusive one is a new TryLock of the same range.
Status TryLock(File file, uint64_t offset, bool exclusive) noexcept;
Status WaitLock(File file, uint64_t offset, bool exclusive, uint32_t wait_ms) noexcept;
void Unlock(File file, uint64_t offset) noexcept;

// ProcessId(), SleepMs(), MonotonicMs()
uint32_t ProcessId() noexcept;
void SleepMs(uint32_t ms) noexcept;
uint64_t MonotonicMs() noexcept;

}  // namespace fs
}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_FS_H_
