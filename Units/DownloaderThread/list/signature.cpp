/*
 * Turns Ed25519 public keys to and from hexadecimal text and checks a manifest against a file of
 * concatenated signatures. Verification tries the signatures in order and stops at the first that
 * matches, so one good signature is enough; a malformed signature file, an unusable key or an
 * OpenSSL setup failure counts as not signed.
 */
#include "Units/DownloaderThread/list/signature.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Hex(const uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

}  // namespace

bool ParseManifestKey(std::string_view text, ManifestKey& key) {
  // The exact length is checked first, so the loop can read two digits per byte without a bounds
  // check.
  if (text.size() != 2 * key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // "a7" gives 16 * 10 + 7 = 167. After a bad digit the bytes before it are already overwritten,
    // so key is only meaningful on true.
    key[i] = static_cast<uint8_t>(16 * high + low);
  }
  return true;
}

std::string ManifestKeyText(const ManifestKey& key) { return Hex(key.data(), key.size()); }

std::string ManifestKeyFingerprint(const ManifestKey& key) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(key.data(), key.size(), digest);
  return Hex(digest, sizeof digest);
}

bool VerifyManifestSignature(const ManifestKey& key, std::string_view manifest, std::string_view signatures) {
  if (signatures.empty() || signatures.size() % kSignatureSize != 0 ||
      signatures.size() / kSignatureSize > kMaxSignatures)
    return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!publicKey) return false;
  for (std::size_t at = 0; at < signatures.size(); at += kSignatureSize) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Each attempt gets a fresh context. The digest type is null because Ed25519 does its own
    // hashing and takes the message in one call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
    // Only 1 means a match; 0 and negative results both move on to the next signature.
    if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signatures.data() + at), kSignatureSize,
                         reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size()) == 1)
      return true;
  }
  return false;
}
