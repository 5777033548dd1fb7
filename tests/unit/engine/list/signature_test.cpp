/*
 * Checks Ed25519 verification of a manifest and the hexadecimal text form of its key. The key,
 * message and signature constants form one known valid set; Bytes turns the hex text into raw
 * bytes, and the tests alter one part of the set or surround the signature with other blocks.
 * Signatures are raw 64-byte blocks laid end to end.
 */
#include "Units/DownloaderThread/list/signature.h"

#include <gtest/gtest.h>

namespace {

// Reads two digits per byte, so an odd last digit is dropped; std::stoi throws on a pair that does
// not start as a number.
std::string Bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// RFC 8032, Ed25519 test 2: a one-byte message.
const char* kKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const char* kMessage = "72";
const char* kSignature =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

TEST(ManifestSignature, KnownVectorVerifies) {
  ManifestKey key;
  ASSERT_TRUE(ParseManifestKey(kKey, key));
  EXPECT_TRUE(VerifyManifestSignature(key, Bytes(kMessage), Bytes(kSignature)));
  EXPECT_EQ(ManifestKeyText(key), kKey);
  EXPECT_EQ(ManifestKeyFingerprint(key).size(), 64u);
}

TEST(ManifestSignature, AnythingElseIsRefused) {
  ManifestKey key;
  ASSERT_TRUE(ParseManifestKey(kKey, key));
  std::string flipped = Bytes(kSignature);
  // One flipped bit keeps the length at 64 bytes, so the refusal cannot come from the size.
  flipped[10] ^= 1;
  ManifestKey other = key;
  other[0] ^= 1;
  struct Case {
    const char* name;
    ManifestKey key;
    std::string message, signature;
  } cases[] = {
      {"message changed", key, "\x73", Bytes(kSignature)},
      {"signature changed", key, Bytes(kMessage), flipped},
      {"truncated signature", key, Bytes(kMessage), Bytes(kSignature).substr(0, 63)},
      {"empty signature", key, Bytes(kMessage), ""},
      {"an error page", key, Bytes(kMessage), "<html><body>404 Not Found</body></html>"},
      {"another key", other, Bytes(kMessage), Bytes(kSignature)},
      {"nine signatures", key, Bytes(kMessage), std::string(8 * 64, 'x') + Bytes(kSignature)},
      {"a signature and a half", key, Bytes(kMessage), Bytes(kSignature) + std::string(32, 'x')},
  };
  for (const auto& c : cases) EXPECT_FALSE(VerifyManifestSignature(c.key, c.message, c.signature)) << c.name;
}

// Several signatures: the new and the old manifest's during a swap, or one
// per key during a key change. One good signature is enough.
TEST(ManifestSignature, OneGoodSignatureAmongSeveral) {
  ManifestKey key;
  ASSERT_TRUE(ParseManifestKey(kKey, key));
  const std::string other(64, 'o');
  EXPECT_TRUE(VerifyManifestSignature(key, Bytes(kMessage), other + Bytes(kSignature)));
  EXPECT_TRUE(VerifyManifestSignature(key, Bytes(kMessage), Bytes(kSignature) + other));
  // Eight blocks are still accepted with the good one last; the nine of the test above are refused
  // although they also end in the good one.
  EXPECT_TRUE(VerifyManifestSignature(key, Bytes(kMessage), std::string(7 * 64, 'x') + Bytes(kSignature)));
  EXPECT_FALSE(VerifyManifestSignature(key, Bytes(kMessage), other + other));
}

TEST(ManifestKey, TextForm) {
  ManifestKey key;
  // Capital digits are accepted, and 64 digits are required: 62 and 65 fail below, as does a "g"
  // in last place.
  EXPECT_TRUE(ParseManifestKey(std::string(kKey).substr(0, 62) + "AB", key));
  EXPECT_FALSE(ParseManifestKey(std::string(kKey).substr(0, 62), key));
  EXPECT_FALSE(ParseManifestKey(std::string(kKey) + "0", key));
  EXPECT_FALSE(ParseManifestKey(std::string(kKey).substr(0, 63) + "g", key));
}

}  // namespace
