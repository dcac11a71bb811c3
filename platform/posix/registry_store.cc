// Reading, writing and locking the current user's registry store file.
#include "platform/posix/registry_store.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::registry {
namespace {

constexpr char kHeader[] = "quenwick-registry 1";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kHex[] = "0123456789abcdef";

void AppendEscaped(const std::string &name, std::string *out) {
  if (name.empty()) {
    out->push_back('@');
    return;
  }
  for (unsigned char c : name) {
    if (c > ' ' && c < 0x7F && c != '%' && c != '@') {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

bool Unescape(const std::string &text, std::string *name) {
  name->clear();
  if (text == "@") return true;
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      int high = HexDigit(text[i + 1]);
      int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      name->push_back(static_cast<char>(high << 4 | low));
      i += 2;
    } else if (c == '@' || static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) {
      return false;
    } else {
      name->push_back(c);
    }
  }
  return true;
}

bool ParseNumber(const std::string &text, uint64_t limit, uint64_t *number) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > limit) return false;
  }
  *number = value;
  return true;
}

// Split()
//
// The fields of `line` between single spaces.
std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) return fields;
    start = space + 1;
  }
}

Status ErrnoStatus(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? Status::kAccessDenied : Status::kIoError;
}

// OpenOwnFile()
//
// Opens `path` with `flags` (mode 0600 when it is created) without following a link at its end and without
// waiting, as a FIFO would make an open or a read wait for ever, and keeps it only when it is a regular file
// owned by this user; reads and locks on the descriptor then wait as usual.  kAccessDenied for anything else
// at the path (a link, a FIFO, a folder, another user's file): it is not a file this store made, and it is
// left as it is.  kOk with *fd = -1 when the file does not exist and `flags` does not create it.
Status OpenOwnFile(const std::string &path, int flags, int *fd) {
  *fd = -1;
  int opened = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (opened < 0) {
    if (errno == ENOENT && (flags & O_CREAT) == 0) return Status::kOk;
    return errno == ELOOP || errno == EISDIR || errno == ENXIO ? Status::kAccessDenied : ErrnoStatus(errno);
  }
  struct stat status;
  if (fstat(opened, &status) != 0) {
    int error = errno;
    close(opened);
    return ErrnoStatus(error);
  }
  if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    close(opened);
    return Status::kAccessDenied;
  }
  int file_flags = fcntl(opened, F_GETFL);
  if (file_flags == -1 || fcntl(opened, F_SETFL, file_flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    close(opened);
    return ErrnoStatus(error);
  }
  *fd = opened;
  return Status::kOk;
}

bool WriteAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// MakeFolders()
//
// Makes every missing folder above `file` with mode 0700.
Status MakeFolders(const std::string &file) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    std::string folder = file.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoStatus(errno);
  }
  return Status::kOk;
}

// WriteStore()
//
// Writes `store` to "<file>.tmp", flushes it, renames it over `file` and flushes the folder.  Called under
// the store's lock, so the temporary's name is free for this writer.
Status WriteStore(const std::string &file, const Store &store) {
  std::string text = FormatStore(store);
  std::string temporary = file + ".tmp";
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoStatus(errno);
  bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
    if (written) error = errno;
    unlink(temporary.c_str());
    return ErrnoStatus(error);
  }
  size_t slash = file.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);
    close(folder_fd);
  }
  return Status::kOk;
}

}  // namespace

bool SameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

Key *Store::FindKey(const std::string &path) {
  for (Key &key : keys) {
    if (SameName(key.path, path)) return &key;
  }
  return nullptr;
}

Key *Store::AddKey(const std::string &path) {
  // Every key above the new one exists too, as a key's parents do on Windows.
  for (size_t slash = path.find('\\'); slash != std::string::npos; slash = path.find('\\', slash + 1)) {
    std::string parent = path.substr(0, slash);
    if (FindKey(parent) == nullptr) keys.push_back(Key{parent, {}});
  }
  if (Key *key = FindKey(path)) return key;
  keys.push_back(Key{path, {}});
  return &keys.back();
}

Status StoreFile(std::string *file) {
  const char *explicit_file = secure_getenv("QW_REGISTRY_FILE");
  if (explicit_file != nullptr && explicit_file[0] != '\0') {
    *file = explicit_file;
    return Status::kOk;
  }
  std::string folder;
  const char *config = secure_getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else {
    const char *home = secure_getenv("HOME");
    if (home != nullptr && home[0] == '/') {
      folder = home;
    } else {
      passwd entry;
      passwd *found = nullptr;
      char buffer[4096];
      if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
          found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return Status::kNoLocation;
      folder = found->pw_dir;
    }
    folder += "/.config";
  }
  *file = folder + "/quenwick/registry";
  return Status::kOk;
}

bool ParseStore(const std::string &text, Store *store) {
  store->keys.clear();
  Key *current = nullptr;
  bool header = false;
  size_t start = 0;
  while (start < text.size()) {
    // A line ends at a line feed, or at the end of the text; a carriage return before the line feed is part
    // of the line end, as editors on Windows write it.
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!header) {
      if (line != kHeader) return false;
      header = true;
      continue;
    }
    std::vector<std::string> fields = Split(line);
    std::string name;
    if (fields[0] == "key" && fields.size() == 2) {
      if (!Unescape(fields[1], &name)) return false;
      current = store->AddKey(name);
    } else if (fields[0] == "value" && (fields.size() == 4 || fields.size() == 5) && current != nullptr) {
      uint64_t type = 0;
      uint64_t size = 0;
      if (!Unescape(fields[1], &name) || !ParseNumber(fields[2], 0xFFFFFFFFu, &type) ||
          !ParseNumber(fields[3], 0xFFFFFFFFu, &size))
        return false;
      const std::string hex = fields.size() == 5 ? fields[4] : std::string();
      if (hex.size() != size * 2 || (size == 0 && fields.size() == 5)) return false;
      Value value{name, static_cast<uint32_t>(type), {}};
      value.data.resize(size);
      for (size_t i = 0; i < size; ++i) {
        int high = HexDigit(hex[2 * i]);
        int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        value.data[i] = static_cast<unsigned char>(high << 4 | low);
      }
      bool replaced = false;
      for (Value &existing : current->values) {
        if (SameName(existing.name, name)) {
          existing = value;
          replaced = true;
        }
      }
      if (!replaced) current->values.push_back(value);
    } else {
      return false;
    }
  }
  // Without a header every line was empty or a comment: an empty store.
  return true;
}

std::string FormatStore(const Store &store) {
  std::string text = kHeader;
  text += '\n';
  for (const Key &key : store.keys) {
    text += "key ";
    AppendEscaped(key.path, &text);
    text += '\n';
    for (const Value &value : key.values) {
      text += "value ";
      AppendEscaped(value.name, &text);
      text += ' ' + std::to_string(value.type) + ' ' + std::to_string(value.data.size());
      if (!value.data.empty()) {
        text += ' ';
        for (unsigned char byte : value.data) {
          text += kHex[byte >> 4];
          text += kHex[byte & 15];
        }
      }
      text += '\n';
    }
  }
  return text;
}

Status ReadStore(const std::string &file, Store *store) {
  store->keys.clear();
  int fd = -1;
  Status opened = OpenOwnFile(file, O_RDONLY, &fd);
  if (opened != Status::kOk || fd < 0) return opened;  // No file is an empty store.
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      close(fd);
      return ErrnoStatus(error);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return ParseStore(text, store) ? Status::kOk : Status::kCorrupt;
}

Status ChangeStore(bool (*change)(Store *store, void *context), void *context) {
  std::string file;
  Status status = StoreFile(&file);
  if (status != Status::kOk) return status;
  status = MakeFolders(file);
  if (status != Status::kOk) return status;
  std::string lock_name = file + ".lock";
  int lock = -1;
  status = OpenOwnFile(lock_name, O_RDWR | O_CREAT, &lock);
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
  status = ReadStore(file, &store);
  if (status == Status::kOk && change(&store, context)) status = WriteStore(file, store);
  close(lock);  // Releases the lock.
  return status;
}

}  // namespace qw::registry
