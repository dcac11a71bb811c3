// The cipher library's calls for POSIX hosts, over the system's libnettle: AES-256 in the GCM chaining mode,
// the one authenticated cipher the modules use, and the system's random numbers.
#include <errno.h>
#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <string.h>
#include <sys/random.h>

#include "platform/win32.h"
#include "runtime/memory.h"

namespace {

constexpr NTSTATUS kSuccess = 0;
constexpr NTSTATUS kInvalidHandle = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kNoMemory = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kUnsuccessful = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002);

constexpr uint32_t kAlgorithmMagic = 0x41455341;  // "ASEA"
constexpr uint32_t kKeyMagic = 0x4B455941;        // "AYEK"

// An algorithm handle: AES, and whether its chaining mode has been set to GCM.
struct Algorithm {
  uint32_t magic;
  bool gcm;
};

// A key handle: the AES-256 key bytes, wiped when the key is destroyed.  Every call makes its cipher state of
// its own, so one key serves several threads at once.
struct Key {
  uint32_t magic;
  unsigned char bytes[32];
};

bool SameText(LPCWSTR a, LPCWSTR b) { return a != nullptr && wcscmp(a, b) == 0; }

Algorithm *ToAlgorithm(BCRYPT_HANDLE handle) {
  Algorithm *algorithm = static_cast<Algorithm *>(handle);
  return algorithm != nullptr && algorithm->magic == kAlgorithmMagic ? algorithm : nullptr;
}

Key *ToKey(BCRYPT_KEY_HANDLE handle) {
  Key *key = static_cast<Key *>(handle);
  return key != nullptr && key->magic == kKeyMagic ? key : nullptr;
}

// The GCM pass shared by both directions: `encrypt` computes the tag into the mode information, otherwise the
// tag there is checked, and a plaintext whose tag does not verify is wiped from the output.
NTSTATUS Gcm(bool encrypt, BCRYPT_KEY_HANDLE handle, PUCHAR input, ULONG size, void *padding, PUCHAR iv,
             ULONG iv_size, PUCHAR output, ULONG output_size, ULONG *result, ULONG flags) {
  Key *key = ToKey(handle);
  if (key == nullptr) return kInvalidHandle;
  auto *info = static_cast<BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO *>(padding);
  // Only whole messages: no chained calls, no separate IV, no padding flags.
  if (info == nullptr || info->cbSize != sizeof *info ||
      info->dwInfoVersion != BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION || info->dwFlags != 0 || flags != 0 ||
      iv != nullptr || iv_size != 0 || info->pbNonce == nullptr || info->cbNonce != 12 || info->pbTag == nullptr ||
      info->cbTag < 12 || info->cbTag > 16 || (info->cbAuthData > 0 && info->pbAuthData == nullptr) ||
      result == nullptr || (size > 0 && input == nullptr)) {
    return kInvalidParameter;
  }
  *result = 0;
  if (output == nullptr) {
    *result = size;
    return kSuccess;
  }
  if (output_size < size) return kBufferTooSmall;
  gcm_aes256_ctx context;
  gcm_aes256_set_key(&context, key->bytes);
  gcm_aes256_set_iv(&context, 12, info->pbNonce);
  if (info->cbAuthData > 0) gcm_aes256_update(&context, info->cbAuthData, info->pbAuthData);
  // The output may be the input itself.
  if (encrypt) {
    gcm_aes256_encrypt(&context, size, output, input);
    gcm_aes256_digest(&context, info->cbTag, info->pbTag);
  } else {
    gcm_aes256_decrypt(&context, size, output, input);
  }
  NTSTATUS status = kSuccess;
  if (!encrypt) {
    uint8_t tag[16];
    gcm_aes256_digest(&context, info->cbTag, tag);
    if (!memeql_sec(tag, info->pbTag, info->cbTag)) status = kAuthTagMismatch;
  }
  explicit_bzero(&context, sizeof context);
  // Nothing of a message that failed is left where the caller would look for it.
  if (status != kSuccess) {
    explicit_bzero(output, size);
    return status;
  }
  *result = size;
  return kSuccess;
}

}  // namespace

extern "C" {

NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE *phAlgorithm, LPCWSTR pszAlgId,
                                            LPCWSTR pszImplementation, ULONG dwFlags) {
  if (phAlgorithm == nullptr || pszImplementation != nullptr || dwFlags != 0) return kInvalidParameter;
  if (!SameText(pszAlgId, BCRYPT_AES_ALGORITHM)) return kNotSupported;
  Algorithm *algorithm = static_cast<Algorithm *>(rt_malloc(sizeof(Algorithm)));
  if (algorithm == nullptr) return kNoMemory;
  *algorithm = Algorithm{kAlgorithmMagic, false};
  *phAlgorithm = algorithm;
  return kSuccess;
}

NTSTATUS WINAPI BCryptSetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbInput, ULONG cbInput,
                                  ULONG dwFlags) {
  Algorithm *algorithm = ToAlgorithm(hObject);
  if (algorithm == nullptr) return kInvalidHandle;
  if (dwFlags != 0 || pbInput == nullptr) return kInvalidParameter;
  if (!SameText(pszProperty, BCRYPT_CHAINING_MODE)) return kNotSupported;
  // The value is a wide text with its terminator.
  static constexpr WCHAR kGcm[] = BCRYPT_CHAIN_MODE_GCM;
  if (cbInput != sizeof kGcm || memcmp(pbInput, kGcm, sizeof kGcm) != 0) return kNotSupported;
  algorithm->gcm = true;
  return kSuccess;
}

NTSTATUS WINAPI BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE *phKey,
                                           PUCHAR pbKeyObject, ULONG cbKeyObject, PUCHAR pbSecret,
                                           ULONG cbSecret, ULONG dwFlags) {
  Algorithm *algorithm = ToAlgorithm(hAlgorithm);
  if (algorithm == nullptr) return kInvalidHandle;
  if (phKey == nullptr || pbKeyObject != nullptr || cbKeyObject != 0 || pbSecret == nullptr || dwFlags != 0) {
    return kInvalidParameter;
  }
  if (!algorithm->gcm) return kNotSupported;
  // AES-256 only: the modules make no other key.
  if (cbSecret != sizeof(Key::bytes)) return kNotSupported;
  Key *key = static_cast<Key *>(rt_malloc(sizeof(Key)));
  if (key == nullptr) return kNoMemory;
  key->magic = kKeyMagic;
  memcpy(key->bytes, pbSecret, cbSecret);
  *phKey = key;
  return kSuccess;
}

NTSTATUS WINAPI BCryptEncrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, void *pPaddingInfo,
                              PUCHAR pbIV, ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG *pcbResult,
                              ULONG dwFlags) {
  return Gcm(true, hKey, pbInput, cbInput, pPaddingInfo, pbIV, cbIV, pbOutput, cbOutput, pcbResult, dwFlags);
}

NTSTATUS WINAPI BCryptDecrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, void *pPaddingInfo,
                              PUCHAR pbIV, ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG *pcbResult,
                              ULONG dwFlags) {
  return Gcm(false, hKey, pbInput, cbInput, pPaddingInfo, pbIV, cbIV, pbOutput, cbOutput, pcbResult, dwFlags);
}

NTSTATUS WINAPI BCryptDestroyKey(BCRYPT_KEY_HANDLE hKey) {
  Key *key = ToKey(hKey);
  if (key == nullptr) return kInvalidHandle;
  explicit_bzero(key, sizeof *key);
  rt_free(key);
  return kSuccess;
}

NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG dwFlags) {
  Algorithm *algorithm = ToAlgorithm(hAlgorithm);
  if (algorithm == nullptr) return kInvalidHandle;
  if (dwFlags != 0) return kInvalidParameter;
  algorithm->magic = 0;
  rt_free(algorithm);
  return kSuccess;
}

NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer, ULONG dwFlags) {
  if (hAlgorithm != nullptr || dwFlags != BCRYPT_USE_SYSTEM_PREFERRED_RNG || (cbBuffer > 0 && pbBuffer == nullptr)) {
    return kInvalidParameter;
  }
  for (ULONG done = 0; done < cbBuffer;) {
    ssize_t got = getrandom(pbBuffer + done, cbBuffer - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return kUnsuccessful;
    done += static_cast<ULONG>(got);
  }
  return kSuccess;
}

}  // extern "C"
