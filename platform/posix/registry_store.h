// The current user's registry store on POSIX hosts: one file of keys and their values.
//
// Location: the file named by QW_REGISTRY_FILE; otherwise quenwick/registry under $XDG_CONFIG_HOME, or
// under ~/.config when that is unset or not an absolute path.  Missing folders are made with mode 0700.
//
// File format (text, one entry a line):
//
//   quenwick-registry 1
//   key SOFTWARE\MIT\Kerberos5
//   value ccname 1 10 4150493a616c69636500
//
// The first line names the format and its version.  A "key" line holds a key's path below HKEY_CURRENT_USER,
// its parts joined by backslashes; the "value" lines after it are that key's values: the name, the type (a
// decimal number, REG_SZ = 1 ...), the size in bytes and the bytes as lower-case hexadecimal digits (nothing
// after the size when the size is 0).  In paths and names every byte outside '!'..'~', and '%' and '@', is
// written as '%' and two hexadecimal digits; the unnamed (default) value is written "@".  Lines starting with
// '#' and empty lines are ignored, so a file of nothing else is an empty store.  Keys and value names compare
// without regard to ASCII case, as on Windows, and keep the case they were created with.  Lines end in '\n'
// as written; a file edited by hand may also end them in CR LF, and its last line may have no line end.
//
// The store file and its lock are opened without following links and without waiting, and only regular files
// owned by the user are used: a link, a FIFO, a folder or another user's file at either path is refused
// (kAccessDenied) and left as it is.
//
// Every change runs under an exclusive lock of "<file>.lock" (flock), reads the current file, and writes the
// whole store to "<file>.tmp", which is flushed to disk and renamed over the file: readers see the old or the
// new store, never a torn one, and concurrent writers in several processes never lose each other's values.
// The file, its lock and its temporary have mode 0600.
//
// All memory comes from the runtime's forwarders (registry_buffers.h); running out of it is kNoMemory, and a
// change that runs out writes nothing.
#ifndef PLATFORM_POSIX_REGISTRY_STORE_H_
#define PLATFORM_POSIX_REGISTRY_STORE_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/posix/registry_buffers.h"

namespace qw::registry {

struct Value {
  Bytes name;
  uint32_t type = 0;
  Bytes data;
};

struct Key {
  Bytes path;  // Below HKEY_CURRENT_USER, parts joined by '\'; empty for HKEY_CURRENT_USER itself.
  List<Value> values;

  // The value `name` (`length` bytes), or null.
  Value *FindValue(const char *name, size_t length);
};

struct Store {
  List<Key> keys;

  // The key `path` (`length` bytes), or null.
  Key *FindKey(const char *path, size_t length);
  // Adds the key and each key above it that is missing; returns the key, or null when memory runs out, with
  // the store as it was.
  Key *AddKey(const char *path, size_t length);
};

// Outcome of reading or changing the store, turned into a Windows status by the caller.
enum class Status { kOk, kNoLocation, kAccessDenied, kIoError, kCorrupt, kNoMemory };

// StoreFile()
//
// The file name of the store as described above; kNoLocation when no folder can be found for it, kNoMemory.
Status StoreFile(Bytes *file);

// ParseStore()
//
// Reads the `size` bytes of file text at `text` into `store`: kOk, kCorrupt when the text is not a valid
// store, kNoMemory.
Status ParseStore(const char *text, size_t size, Store *store);

// FormatStore()
//
// The file text of `store` in *text; false when memory runs out.
bool FormatStore(const Store &store, Bytes *text);

// ReadStore()
//
// Reads the store file `file` without locking (rename keeps each read whole); a missing file is an empty
// store.
Status ReadStore(const char *file, Store *store);

// What a change made of the store it was handed.
enum class Change { kNothing, kChanged, kNoMemory };

// ChangeStore()
//
// Under the store's lock: reads it, calls `change`, and when that changed the store, writes it atomically.
// A change that answers kNoMemory writes nothing and gives kNoMemory.
Status ChangeStore(Change (*change)(Store *store, void *context), void *context);

// SameName()
//
// Whether two key paths or value names are equal without regard to ASCII case.
bool SameName(const Bytes &a, const char *b, size_t b_length);

}  // namespace qw::registry

#endif  // PLATFORM_POSIX_REGISTRY_STORE_H_
