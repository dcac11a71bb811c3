// Data protection for POSIX hosts: CryptProtectData and CryptUnprotectData in user scope.
//
// Windows wraps a user's data under a key derived from the user's logon secret, which never lies on the disk in
// the clear.  A POSIX host has no such key for a program to use, so this stand-in keeps one of the user's own:
// 32 random bytes in the data-protection file (user_files.h: QW_DATA_PROTECTION_FILE, else
// ~/.config/quenwick/data-protection), a regular file of the user with mode 0600 in a folder of mode 0700,
// made by the first protection and never replaced.  Whoever can read that file (the user, root, anyone who
// reads the disk or a backup of the home folder) can unwrap every blob; a blob copied anywhere without it, or
// unwrapped under another user's file, gives nothing.
//
// The file: "QWDPKEY1" and the 32 key bytes (40 bytes).  A blob: "QWDP", version 1, three zero bytes, a 12-byte
// nonce, the data sealed with AES-256-GCM (the cipher stand-in of cipher.cc), the 16-byte tag.  The first eight
// bytes and the optional entropy are authenticated with it, so a blob made with other entropy, or changed in
// any byte, does not unwrap.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include "platform/posix/user_files.h"
#include "platform/win32.h"
#include "runtime/memory.h"

namespace {

using qw::user_files::Bytes;

constexpr char kFileMagic[8] = {'Q', 'W', 'D', 'P', 'K', 'E', 'Y', '1'};
constexpr unsigned char kBlobMagic[8] = {'Q', 'W', 'D', 'P', 1, 0, 0, 0};
constexpr size_t kKeySize = 32;
constexpr size_t kFileSize = sizeof kFileMagic + kKeySize;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kOverhead = sizeof kBlobMagic + kNonceSize + kTagSize;

// The user's key, wiped when it goes out of scope.
struct UserKey {
  unsigned char bytes[kKeySize];
  ~UserKey() { explicit_bzero(bytes, sizeof bytes); }
};

// Reads the key file at `fd`: 0, EPERM when it is open to others, EIO when it is not a key file.
int ReadKeyFile(int fd, UserKey *key) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  if ((status.st_mode & 077) != 0) return EPERM;
  unsigned char content[kFileSize + 1];
  size_t have = 0;
  while (have < sizeof content) {
    ssize_t got = read(fd, content + have, sizeof content - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  int result = have == kFileSize && memcmp(content, kFileMagic, sizeof kFileMagic) == 0 ? 0 : EIO;
  if (result == 0) memcpy(key->bytes, content + sizeof kFileMagic, kKeySize);
  explicit_bzero(content, sizeof content);
  return result;
}

// Gives the new key file its name, unless another process gave one first (EEXIST).  The file is written whole
// and flushed before it has a name, so no process ever reads a part of it.
int PublishKeyFile(Bytes *file, const unsigned char *content) {
  // An unnamed file in the folder, linked in when whole; where the file system has none, a named one.
  Bytes folder;
  const char *slash = strrchr(file->c_str(), '/');
  size_t folder_length = slash == nullptr ? 0 : slash == file->c_str() ? 1 : static_cast<size_t>(slash - file->c_str());
  if (!(folder_length > 0 ? folder.Append(file->c_str(), folder_length) : folder.Append("."))) return ENOMEM;
  Bytes named;
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    char suffix[40];
    snprintf(suffix, sizeof suffix, ".%ld.new", static_cast<long>(getpid()));
    if (!named.Append(file->c_str(), file->size()) || !named.Append(suffix)) return ENOMEM;
    unlink(named.c_str());
    fd = open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
  }
  int error = fchmod(fd, 0600) == 0 && qw::user_files::WriteAll(fd, content, kFileSize) && fsync(fd) == 0 ? 0 : EIO;
  if (error == 0) {
    if (named.size() == 0) {
      char self[48];
      snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
      if (linkat(AT_FDCWD, self, AT_FDCWD, file->c_str(), AT_SYMLINK_FOLLOW) != 0) error = errno;
    } else if (link(named.c_str(), file->c_str()) != 0) {
      error = errno;
    }
  }
  if (named.size() != 0) unlink(named.c_str());
  close(fd);
  if (error == 0) qw::user_files::FlushFolder(file);
  return error;
}

// The user's key: read from the key file, or, when `create` is set and there is none, made and kept there.
// 0; ENOENT when there is no key file and none is to be made; EPERM for a file that is not the user's own
// private file; EIO for a damaged one; else the failing call's error number.
int LoadUserKey(bool create, UserKey *key) {
  Bytes file;
  if (int error = qw::user_files::UserFile("QW_DATA_PROTECTION_FILE", "data-protection", &file)) return error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = -1;
    if (int error = qw::user_files::OpenOwnFile(file.c_str(), O_RDONLY, &fd)) return error;
    if (fd >= 0) {
      int error = ReadKeyFile(fd, key);
      close(fd);
      return error;
    }
    if (!create) return ENOENT;
    if (int error = qw::user_files::MakeFolders(&file)) return error;
    unsigned char content[kFileSize];
    memcpy(content, kFileMagic, sizeof kFileMagic);
    if (BCryptGenRandom(nullptr, content + sizeof kFileMagic, kKeySize, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      return EIO;
    }
    int error = PublishKeyFile(&file, content);
    if (error == 0) memcpy(key->bytes, content + sizeof kFileMagic, kKeySize);
    explicit_bzero(content, sizeof content);
    // Another process made the file first: its key is the one, read again.
    if (error != EEXIST) return error;
  }
  return EIO;
}

// Seals or opens `size` bytes from `input` into `output` (which may be the same) under the user's key.
bool Gcm(bool seal, const UserKey &key, unsigned char *nonce, const unsigned char *aad, size_t aad_size,
         unsigned char *input, size_t size, unsigned char *output, unsigned char *tag) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE handle = nullptr;
  static constexpr WCHAR kGcm[] = BCRYPT_CHAIN_MODE_GCM;
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0) == 0;
  ok = ok && BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE, const_cast<PUCHAR>(reinterpret_cast<const UCHAR *>(kGcm)),
                               sizeof kGcm, 0) == 0;
  ok = ok && BCryptGenerateSymmetricKey(algorithm, &handle, nullptr, 0, const_cast<PUCHAR>(key.bytes), kKeySize,
                                        0) == 0;
  if (ok) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = {};
    info.cbSize = sizeof info;
    info.dwInfoVersion = BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION;
    info.pbNonce = nonce;
    info.cbNonce = kNonceSize;
    info.pbAuthData = const_cast<PUCHAR>(aad);
    info.cbAuthData = static_cast<ULONG>(aad_size);
    info.pbTag = tag;
    info.cbTag = kTagSize;
    ULONG done = 0;
    ULONG length = static_cast<ULONG>(size);
    ok = (seal ? BCryptEncrypt : BCryptDecrypt)(handle, input, length, &info, nullptr, 0, output, length, &done,
                                                0) == 0;
  }
  if (handle != nullptr) BCryptDestroyKey(handle);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

// The authenticated bytes: the blob's first eight and the entropy.
bool AuthenticatedData(const DATA_BLOB *entropy, Bytes *aad) {
  if (!aad->Append(kBlobMagic, sizeof kBlobMagic)) return false;
  if (entropy == nullptr || entropy->cbData == 0) return true;
  return entropy->pbData != nullptr && aad->Append(entropy->pbData, entropy->cbData);
}

// Whether the arguments ask for what this stand-in provides: user scope, no prompt.
bool Supported(PVOID reserved, CRYPTPROTECT_PROMPTSTRUCT *prompt, DWORD flags, const DATA_BLOB *in,
               const DATA_BLOB *out) {
  return reserved == nullptr && prompt == nullptr && (flags & ~DWORD{CRYPTPROTECT_UI_FORBIDDEN}) == 0 &&
         in != nullptr && out != nullptr && (in->cbData == 0 || in->pbData != nullptr);
}

}  // namespace

extern "C" {

BOOL WINAPI CryptProtectData(DATA_BLOB *pDataIn, LPCWSTR szDataDescr, DATA_BLOB *pOptionalEntropy,
                             PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT *pPromptStruct, DWORD dwFlags,
                             DATA_BLOB *pDataOut) {
  (void)szDataDescr;
  if (!Supported(pvReserved, pPromptStruct, dwFlags, pDataIn, pDataOut)) return FALSE;
  if (pDataIn->cbData > 0xFFFFFFFFu - kOverhead) return FALSE;
  Bytes aad;
  if (!AuthenticatedData(pOptionalEntropy, &aad)) return FALSE;
  UserKey key;
  if (LoadUserKey(true, &key) != 0) return FALSE;
  size_t size = kOverhead + pDataIn->cbData;
  unsigned char *blob = static_cast<unsigned char *>(rt_malloc(size));
  if (blob == nullptr) return FALSE;
  memcpy(blob, kBlobMagic, sizeof kBlobMagic);
  unsigned char *nonce = blob + sizeof kBlobMagic;
  unsigned char *data = nonce + kNonceSize;
  if (pDataIn->cbData > 0) memcpy(data, pDataIn->pbData, pDataIn->cbData);
  bool ok = BCryptGenRandom(nullptr, nonce, kNonceSize, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 &&
            Gcm(true, key, nonce, aad.bytes(), aad.size(), data, pDataIn->cbData, data, data + pDataIn->cbData);
  if (!ok) {
    explicit_bzero(blob, size);
    rt_free(blob);
    return FALSE;
  }
  pDataOut->cbData = static_cast<DWORD>(size);
  pDataOut->pbData = blob;
  return TRUE;
}

BOOL WINAPI CryptUnprotectData(DATA_BLOB *pDataIn, LPWSTR *ppszDataDescr, DATA_BLOB *pOptionalEntropy,
                               PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT *pPromptStruct, DWORD dwFlags,
                               DATA_BLOB *pDataOut) {
  if (ppszDataDescr != nullptr) *ppszDataDescr = nullptr;
  if (!Supported(pvReserved, pPromptStruct, dwFlags, pDataIn, pDataOut)) return FALSE;
  if (pDataIn->cbData < kOverhead || memcmp(pDataIn->pbData, kBlobMagic, sizeof kBlobMagic) != 0) return FALSE;
  Bytes aad;
  if (!AuthenticatedData(pOptionalEntropy, &aad)) return FALSE;
  UserKey key;
  if (LoadUserKey(false, &key) != 0) return FALSE;
  size_t size = pDataIn->cbData - kOverhead;
  // At least one byte, so that an empty result is a block of its own to release as well.
  unsigned char *data = static_cast<unsigned char *>(rt_malloc(size > 0 ? size : 1));
  if (data == nullptr) return FALSE;
  unsigned char nonce[kNonceSize];
  unsigned char tag[kTagSize];
  const unsigned char *in = pDataIn->pbData + sizeof kBlobMagic;
  memcpy(nonce, in, kNonceSize);
  memcpy(tag, in + kNonceSize + size, kTagSize);
  if (size > 0) memcpy(data, in + kNonceSize, size);
  if (!Gcm(false, key, nonce, aad.bytes(), aad.size(), data, size, data, tag)) {
    explicit_bzero(data, size);
    rt_free(data);
    return FALSE;
  }
  pDataOut->cbData = static_cast<DWORD>(size);
  pDataOut->pbData = data;
  return TRUE;
}

HLOCAL WINAPI LocalFree(HLOCAL mem) {
  rt_free(mem);
  return nullptr;
}

}  // extern "C"
