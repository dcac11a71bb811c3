// The files that the POSIX stand-ins keep for the current user (the registry, the data-protection key): where
// they lie, and opening and making them so that only the user's own regular files are ever used.
//
// Location: the file named by the stand-in's own environment variable; otherwise quenwick/<leaf> under
// $XDG_CONFIG_HOME, or under ~/.config when that is unset or not an absolute path.  Missing folders are made
// with mode 0700.  The variables are ignored by set-user-ID and set-group-ID programs.
#ifndef PLATFORM_POSIX_USER_FILES_H_
#define PLATFORM_POSIX_USER_FILES_H_

#include <stddef.h>

#include "platform/posix/registry_buffers.h"

namespace qw::user_files {

using qw::registry::Bytes;

// UserFile()
//
// The file's name as described above, in *file: 0, ENOENT when no folder can be found for it, ENOMEM.
int UserFile(const char *variable, const char *leaf, Bytes *file);

// OpenOwnFile()
//
// Opens `path` with `flags` (mode 0600 when it is created) without following a link at its end and without
// waiting, as a FIFO would make an open or a read wait for ever, and keeps it only when it is a regular file
// owned by this user; reads and locks on the descriptor then wait as usual.  0 and the descriptor; 0 with
// *fd = -1 when the file does not exist and `flags` does not create it; EPERM for anything else at the path
// (a link, a FIFO, a folder, another user's file): it is not a file of ours, and it is left as it is; else the
// error number of the failing call.
int OpenOwnFile(const char *path, int flags, int *fd);

// MakeFolders()
//
// Makes every missing folder above `file` with mode 0700: 0 or the error number.  Each folder's name is the
// file name cut at a slash, in place for the call and mended after it, so that no memory is needed.
int MakeFolders(Bytes *file);

// WriteAll()
//
// Writes all `length` bytes to the descriptor, going on after interruptions; false on any failure.
bool WriteAll(int fd, const void *data, size_t length);

// FlushFolder()
//
// Flushes the folder that holds `file` to disk, so that a rename or a new name in it lasts; the file name is
// cut at its last slash in place for the call and mended after it.
void FlushFolder(Bytes *file);

}  // namespace qw::user_files

#endif  // PLATFORM_POSIX_USER_FILES_H_
