// Reading, writing and locking the current user's registry store file.
#include "platform/posix/registry_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/posix/user_files.h"

namespace qw::registry {
namespace {

constexpr char kHeader[] = "quenwick-registry 1";
constexpr char kHex[] = "0123456789abcdef";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Piece
//
// A run of bytes inside a text that something else owns: a line of the file or a field of a line.
struct Piece {
  const char *data;
  size_t size;

  bool Is(const char *text) const { return size == strlen(text) && memcmp(data, text, size) == 0; }
};

bool AppendEscaped(const Bytes &name, Bytes *out) {
  if (name.empty()) return out->Append('@');
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = name.bytes()[i];
    bool appended;
    if (c > ' ' && c < 0x7F && c != '%' && c != '@') {
      appended = out->Append(static_cast<char>(c));
    } else {
      const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      appended = out->Append(escaped, sizeof escaped);
    }
    if (!appended) return false;
  }
  return true;
}

Status Unescape(Piece text, Bytes *name) {
  *name = Bytes();
  if (text.Is("@")) return Status::kOk;
  if (text.size == 0) return Status::kCorrupt;
  for (size_t i = 0; i < text.size; ++i) {
    char c = text.data[i];
    if (c == '%') {
      if (i + 2 >= text.size) return Status::kCorrupt;
      int high = HexDigit(text.data[i + 1]);
      int low = HexDigit(text.data[i + 2]);
      if (high < 0 || low < 0) return Status::kCorrupt;
      c = static_cast<char>(high << 4 | low);
      i += 2;
    } else if (c == '@' || static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) {
      return Status::kCorrupt;
    }
    if (!name->Append(c)) return Status::kNoMemory;
  }
  return Status::kOk;
}

bool ParseNumber(Piece text, uint64_t limit, uint64_t *number) {
  if (text.size == 0 || text.size > 20) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < text.size; ++i) {
    char c = text.data[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > limit) return false;
  }
  *number = value;
  return true;
}

// IndexOf(): the index of the first `c` in the `size` bytes at `data`, or `size` when there is none.
size_t IndexOf(const char *data, size_t size, char c) {
  const void *found = memchr(data, c, size);
  return found != nullptr ? static_cast<size_t>(static_cast<const char *>(found) - data) : size;
}

// The most fields a line of the format has.
constexpr size_t kFields = 5;

// Split()
//
// Stores the fields of `line` between single spaces in `fields`, as many as it holds (kFields), and returns
// how many there are, which may be more.
size_t Split(Piece line, Piece *fields) {
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    size_t end = start + IndexOf(line.data + start, line.size - start, ' ');
    if (count < kFields) fields[count] = Piece{line.data + start, end - start};
    ++count;
    if (end == line.size) return count;
    start = end + 1;
  }
}

// ParseValue()
//
// Adds the value of a "value" line, its `count` fields (4 or 5) in `fields`, to `key`, replacing the value of
// that name there.
Status ParseValue(const Piece *fields, size_t count, Key *key) {
  Value value;
  Status status = Unescape(fields[1], &value.name);
  if (status != Status::kOk) return status;
  uint64_t type = 0;
  uint64_t size = 0;
  if (!ParseNumber(fields[2], 0xFFFFFFFFu, &type) || !ParseNumber(fields[3], 0xFFFFFFFFu, &size))
    return Status::kCorrupt;
  const Piece hex = count == 5 ? fields[4] : Piece{"", 0};
  if (hex.size != size * 2 || (size == 0 && count == 5)) return Status::kCorrupt;
  value.type = static_cast<uint32_t>(type);
  for (size_t i = 0; i < size; ++i) {
    int high = HexDigit(hex.data[2 * i]);
    int low = HexDigit(hex.data[2 * i + 1]);
    if (high < 0 || low < 0) return Status::kCorrupt;
    if (!value.data.Append(static_cast<char>(high << 4 | low))) return Status::kNoMemory;
  }
  if (Value *existing = key->FindValue(value.name.c_str(), value.name.size())) {
    *existing = std::move(value);
    return Status::kOk;
  }
  return key->values.Push(std::move(value)) ? Status::kOk : Status::kNoMemory;
}

Status ErrnoStatus(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? Status::kAccessDenied : Status::kIoError;
}

// OpenOwnFile()
//
// The user's own file at `path`, as user_files::OpenOwnFile opens it; anything else there is kAccessDenied.
Status OpenOwnFile(const char *path, int flags, int *fd) {
  int error = user_files::OpenOwnFile(path, flags, fd);
  return error == 0 ? Status::kOk : ErrnoStatus(error);
}

// WriteStore()
//
// Writes `store` to `temporary`, flushes it, renames it over `file` and flushes the folder.  Called under the
// store's lock, so the temporary's name is free for this writer.  The text is made first: a store that
// cannot be formatted for want of memory leaves every file as it was.
Status WriteStore(Bytes *file, const char *temporary, const Store &store) {
  Bytes text;
  if (!FormatStore(store, &text)) return Status::kNoMemory;
  unlink(temporary);
  int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoStatus(errno);
  bool written = fchmod(fd, 0600) == 0 && user_files::WriteAll(fd, text.c_str(), text.size()) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written || rename(temporary, file->c_str()) != 0) {
    if (written) error = errno;
    unlink(temporary);
    return ErrnoStatus(error);
  }
  user_files::FlushFolder(file);
  return Status::kOk;
}

}  // namespace

bool SameName(const Bytes &a, const char *b, size_t b_length) {
  if (a.size() != b_length) return false;
  const char *text = a.c_str();
  for (size_t i = 0; i < b_length; ++i) {
    if (Lower(text[i]) != Lower(b[i])) return false;
  }
  return true;
}

Value *Key::FindValue(const char *name, size_t length) {
  for (Value &value : values) {
    if (SameName(value.name, name, length)) return &value;
  }
  return nullptr;
}

Key *Store::FindKey(const char *path, size_t length) {
  for (Key &key : keys) {
    if (SameName(key.path, path, length)) return &key;
  }
  return nullptr;
}

Key *Store::AddKey(const char *path, size_t length) {
  // Every key above the new one exists too, as a key's parents do on Windows: each part of the path that
  // ends before a backslash is a key, then the whole path.
  size_t before = keys.size();
  for (size_t end = 0; end <= length; ++end) {
    if (end < length && path[end] != '\\') continue;
    if (Key *found = FindKey(path, end)) {
      if (end == length) return found;
      continue;
    }
    Key key;
    if (!key.path.Append(path, end) || !keys.Push(std::move(key))) {
      keys.Truncate(before);
      return nullptr;
    }
  }
  return &keys.back();
}

Status StoreFile(Bytes *file) {
  int error = user_files::UserFile("QW_REGISTRY_FILE", "registry", file);
  return error == 0 ? Status::kOk : error == ENOMEM ? Status::kNoMemory : Status::kNoLocation;
}

Status ParseStore(const char *text, size_t size, Store *store) {
  *store = Store();
  Key *current = nullptr;
  bool header = false;
  size_t start = 0;
  while (start < size) {
    // A line ends at a line feed, or at the end of the text; a carriage return before the line feed is part
    // of the line end, as editors on Windows write it.
    size_t end = start + IndexOf(text + start, size - start, '\n');
    Piece line{text + start, end - start};
    start = end + 1;
    if (line.size > 0 && line.data[line.size - 1] == '\r') --line.size;
    if (line.size == 0 || line.data[0] == '#') continue;
    if (!header) {
      if (!line.Is(kHeader)) return Status::kCorrupt;
      header = true;
      continue;
    }
    Piece fields[kFields];
    size_t count = Split(line, fields);
    if (fields[0].Is("key") && count == 2) {
      Bytes path;
      Status status = Unescape(fields[1], &path);
      if (status != Status::kOk) return status;
      current = store->AddKey(path.c_str(), path.size());
      if (current == nullptr) return Status::kNoMemory;
    } else if (fields[0].Is("value") && (count == 4 || count == 5) && current != nullptr) {
      Status status = ParseValue(fields, count, current);
      if (status != Status::kOk) return status;
    } else {
      return Status::kCorrupt;
    }
  }
  // Without a header every line was empty or a comment: an empty store.
  return Status::kOk;
}

bool FormatStore(const Store &store, Bytes *text) {
  Bytes out;
  if (!out.Append(kHeader) || !out.Append('\n')) return false;
  for (const Key &key : store.keys) {
    if (!out.Append("key ") || !AppendEscaped(key.path, &out) || !out.Append('\n')) return false;
    for (const Value &value : key.values) {
      char numbers[48];
      snprintf(numbers, sizeof numbers, " %lu %zu%s", static_cast<unsigned long>(value.type),
               value.data.size(), value.data.empty() ? "" : " ");
      if (!out.Append("value ") || !AppendEscaped(value.name, &out) || !out.Append(numbers)) return false;
      for (size_t i = 0; i < value.data.size(); ++i) {
        unsigned char byte = value.data.bytes()[i];
        const char digits[2] = {kHex[byte >> 4], kHex[byte & 15]};
        if (!out.Append(digits, sizeof digits)) return false;
      }
      if (!out.Append('\n')) return false;
    }
  }
  *text = std::move(out);
  return true;
}

Status ReadStore(const char *file, Store *store) {
  *store = Store();
  int fd = -1;
  Status status = OpenOwnFile(file, O_RDONLY, &fd);
  if (status != Status::kOk || fd < 0) return status;  // No file is an empty store.
  Bytes text;
  char buffer[8192];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      status = ErrnoStatus(errno);
      break;
    }
    if (got == 0) break;
    if (!text.Append(buffer, static_cast<size_t>(got))) {
      status = Status::kNoMemory;
      break;
    }
  }
  close(fd);
  if (status == Status::kOk) status = ParseStore(text.c_str(), text.size(), store);
  if (status != Status::kOk) *store = Store();
  return status;
}

Status ChangeStore(Change (*change)(Store *store, void *context), void *context) {
  Bytes file;
  Status status = StoreFile(&file);
  if (status != Status::kOk) return status;
  // Every name is made before anything is touched: running out of memory for one changes nothing.
  Bytes lock_name;
  Bytes temporary;
  if (!lock_name.Append(file.c_str(), file.size()) || !lock_name.Append(".lock") ||
      !temporary.Append(file.c_str(), file.size()) || !temporary.Append(".tmp"))
    return Status::kNoMemory;
  if (int error = user_files::MakeFolders(&file)) return ErrnoStatus(error);
  int lock = -1;
  status = OpenOwnFile(lock_name.c_str(), O_RDWR | O_CREAT, &lock);
  if (status != Status::kOk) return status;
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int error = errno;
      close(lock);
      return ErrnoStatus(error);
    }
  }
  Store store;
  // A store that cannot be read is left as it is rather than replaced: its values would be lost.
  status = ReadStore(file.c_str(), &store);
  if (status == Status::kOk) {
    switch (change(&store, context)) {
      case Change::kNothing:
        break;
      case Change::kChanged:
        status = WriteStore(&file, temporary.c_str(), store);
        break;
      case Change::kNoMemory:
        status = Status::kNoMemory;
        break;
    }
  }
  close(lock);  // Releases the lock.
  return status;
}

}  // namespace qw::registry
