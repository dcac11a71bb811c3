// The cipher stand-in against the published AES-256-GCM test vector, and what it does with a message that was
// changed: no plaintext comes out of it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each pair of digits becomes one byte, so "cafe" gives 0xCA, 0xFE. An odd last digit is dropped,
// an empty text gives no bytes, and std::stoi throws on a pair that does not start with a number.
Bytes Hex(const char *text) {
  Bytes out;
  for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(text + i, 2), nullptr, 16)));
  }
  return out;
}

// The literal is unsigned and NTSTATUS is signed, so the cast makes it the negative value that
// Run() returns.
constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002);

// An AES key in the GCM chaining mode, as the modules make one.
class CipherTest : public testing::Test {
 protected:
  // 64 digits make 32 key bytes, hence AES-256. A failed ASSERT in MakeKey() leaves only that
  // function, but gtest then skips the test body.
  void SetUp() override { MakeKey(Hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")); }
  // Runs even after a SetUp() that failed halfway, so either handle may still be null. The key
  // goes before the algorithm it was made from.
  void TearDown() override {
    if (key_ != nullptr) {
      EXPECT_EQ(BCryptDestroyKey(key_), 0);
    }
    if (algorithm_ != nullptr) {
      EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm_, 0), 0);
    }
  }

  // The chaining mode is set on the algorithm before the key is generated, because the key takes
  // its mode from there. `secret` is a copy since the call wants a pointer to mutable bytes.
  void MakeKey(Bytes secret) {
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_AES_ALGORITHM, nullptr, 0), 0);
    static constexpr WCHAR kGcm[] = BCRYPT_CHAIN_MODE_GCM;
    // The property is a wide string whose size is given in bytes, its terminating null included.
    ASSERT_EQ(BCryptSetProperty(algorithm_, BCRYPT_CHAINING_MODE,
                                const_cast<PUCHAR>(reinterpret_cast<const UCHAR *>(kGcm)), sizeof kGcm, 0),
              0);
    ASSERT_EQ(BCryptGenerateSymmetricKey(algorithm_, &key_, nullptr, 0, secret.data(),
                                         static_cast<ULONG>(secret.size()), 0),
              0);
  }

  // One whole message through the key, in place when `out` is the input.
  NTSTATUS Run(bool encrypt, Bytes nonce, Bytes aad, unsigned char *in, size_t size, unsigned char *out,
               unsigned char *tag) {
    // `info` only points into `nonce` and `aad`, which are this call's own copies and outlive the
    // cipher call.
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = {};
    info.cbSize = sizeof info;
    info.dwInfoVersion = BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION;
    info.pbNonce = nonce.data();
    info.cbNonce = static_cast<ULONG>(nonce.size());
    info.pbAuthData = aad.data();
    info.cbAuthData = static_cast<ULONG>(aad.size());
    // Sealing writes the 16 bytes here; opening reads them as the tag to check.
    info.pbTag = tag;
    info.cbTag = 16;
    ULONG done = 0;
    ULONG length = static_cast<ULONG>(size);
    // GCM does not pad, so one length serves input and output. The separate IV argument stays null
    // because the nonce travels in `info`.
    NTSTATUS status = (encrypt ? BCryptEncrypt : BCryptDecrypt)(key_, in, length, &info, nullptr, 0, out, length,
                                                                &done, 0);
    if (status == 0) {
      EXPECT_EQ(done, length);
    }
    return status;
  }

  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

// 24 digits, a 12-byte nonce; the authenticated bytes below are 20.
const char kNonce[] = "cafebabefacedbaddecaf888";
const char kAad[] = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
// 60 bytes: three whole AES blocks and one of 12 bytes, so a partial last block is covered too.
const char kPlain[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
    "57ba637b39";
const char kSealed[] =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
    "0abcc9f662";
const char kTag[] = "76fc6ece0f4e1768cddf8853bb2d551b";

TEST_F(CipherTest, SealsAndOpensThePublishedVectorInPlaceAndApart) {
  Bytes plain = Hex(kPlain);
  Bytes sealed(plain.size());
  unsigned char tag[16];
  ASSERT_EQ(Run(true, Hex(kNonce), Hex(kAad), plain.data(), plain.size(), sealed.data(), tag), 0);
  EXPECT_EQ(sealed, Hex(kSealed));
  EXPECT_EQ(Bytes(tag, tag + 16), Hex(kTag));
  Bytes in_place = Hex(kPlain);
  ASSERT_EQ(Run(true, Hex(kNonce), Hex(kAad), in_place.data(), in_place.size(), in_place.data(), tag), 0);
  EXPECT_EQ(in_place, Hex(kSealed));
  // `tag` now holds what the in-place sealing wrote, so this opening also proves that tag right.
  ASSERT_EQ(Run(false, Hex(kNonce), Hex(kAad), in_place.data(), in_place.size(), in_place.data(), tag), 0);
  EXPECT_EQ(in_place, Hex(kPlain));
}

// A flipped bit in the sealed bytes, the tag, the nonce or the authenticated bytes: the tag does not verify,
// and the output holds nothing of the plaintext.
TEST_F(CipherTest, AnyChangedBitFailsTheTagAndLeavesNoPlaintext) {
  const Bytes nonce = Hex(kNonce), aad = Hex(kAad), sealed = Hex(kSealed), tag = Hex(kTag);
  struct Case {
    const char *what;
    size_t count;
  } cases[] = {{"sealed", sealed.size()}, {"tag", 16}, {"nonce", nonce.size()}, {"aad", aad.size()}};
  for (const Case &c : cases) {
    for (size_t at = 0; at < c.count; ++at) {
      Bytes n = nonce, a = aad, s = sealed, t = tag;
      // Whatever is not one of the three names compared falls through to the authenticated bytes.
      Bytes &target = strcmp(c.what, "sealed") == 0 ? s : strcmp(c.what, "tag") == 0 ? t
                                                      : strcmp(c.what, "nonce") == 0 ? n
                                                                                     : a;
      // The copies are fresh in each round, so exactly one bit differs from the valid message.
      target[at] ^= 0x20;
      // Filled with a nonzero pattern so that the zeros expected below must have been written by
      // the failed call, not left over.
      Bytes out(s.size(), 0xAA);
      EXPECT_EQ(Run(false, n, a, s.data(), s.size(), out.data(), t.data()), kAuthTagMismatch) << c.what << at;
      EXPECT_EQ(out, Bytes(s.size(), 0)) << c.what << at;
    }
  }
}

// Works on a second algorithm handle, as the fixture's own already has the GCM mode set.
TEST_F(CipherTest, RefusesWhatItDoesNotProvide) {
  BCRYPT_ALG_HANDLE other = nullptr;
  EXPECT_NE(BCryptOpenAlgorithmProvider(&other, L"RSA", nullptr, 0), 0);
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&other, BCRYPT_AES_ALGORITHM, nullptr, 0), 0);
  static constexpr WCHAR kCbc[] = L"ChainingModeCBC";
  EXPECT_NE(BCryptSetProperty(other, BCRYPT_CHAINING_MODE, const_cast<PUCHAR>(reinterpret_cast<const UCHAR *>(kCbc)),
                              sizeof kCbc, 0),
            0);
  // Without the GCM mode set there is no key to be had.
  BCRYPT_KEY_HANDLE key = nullptr;
  unsigned char secret[32] = {};
  EXPECT_NE(BCryptGenerateSymmetricKey(other, &key, nullptr, 0, secret, 32, 0), 0);
  // Still null after the refusal, so there is no key to destroy before the algorithm is closed.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(other, 0), 0);
  // A nonce of another length is refused, and the input stays as it was.
  Bytes plain = Hex(kPlain);
  unsigned char tag[16];
  // 16 digits, so 8 bytes instead of 12. Input and output are the same buffer, so any write before
  // the refusal would show in the next check.
  EXPECT_NE(Run(true, Hex("cafebabefacedbad"), Hex(kAad), plain.data(), plain.size(), plain.data(), tag), 0);
  EXPECT_EQ(plain, Hex(kPlain));
}

TEST_F(CipherTest, RandomNumbersComeOnlyFromTheSystemsGenerator) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_EQ(BCryptGenRandom(nullptr, a, sizeof a, BCRYPT_USE_SYSTEM_PREFERRED_RNG), 0);
  ASSERT_EQ(BCryptGenRandom(nullptr, b, sizeof b, BCRYPT_USE_SYSTEM_PREFERRED_RNG), 0);
  // Two 32-byte draws agree by chance once in 2^256, so equal buffers mean the generator is not
  // filling them with fresh bytes.
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  // A null algorithm handle is accepted only together with the system generator flag; without it
  // the call must fail.
  EXPECT_NE(BCryptGenRandom(nullptr, a, sizeof a, 0), 0);
}

}  // namespace
