// The operator's signing keys: Ed25519 private keys in PEM files that only
// their owner can read. publish signs every manifest it writes with them;
// launchers stamped with the public key accept only what they signed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tools/publish/publish_result.h"
#include "Units/DownloaderThread/list/signature.h"

class SigningKey {
 public:
  // Reads a private key file; refuses one that others may read.
  static Result<std::shared_ptr<SigningKey>> Load(const std::filesystem::path& file);
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  ManifestKey PublicKey() const;
  // The 64-byte signature of exactly these bytes.
  std::string Sign(std::string_view bytes) const;

 private:
  explicit SigningKey(void* key) : key_(key) {}
  void* key_;  // EVP_PKEY
};

// Makes a new key pair: the private key is written to `file` (created with
// mode 0600; an existing file is never overwritten) and never printed; the
// public key is returned, to be stamped into launchers.
Result<ManifestKey> GenerateSigningKey(const std::filesystem::path& file);
