/*
 * Loads, uses and creates Ed25519 keys through OpenSSL's EVP interface. A SigningKey owns one
 * EVP_PKEY: Load hands it over once the file's mode and the key's type have passed, PublicKey and
 * Sign borrow it, and the destructor frees it. GenerateSigningKey returns only the public half, so
 * the new file must go through Load before it can sign.
 */
#include "tools/publish/publish_signing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/publish/publish_files.h"

namespace {

EVP_PKEY* Key(void* key) { return static_cast<EVP_PKEY*>(key); }

}  // namespace

Result<std::shared_ptr<SigningKey>> SigningKey::Load(const std::filesystem::path& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return Error{SystemError("read", file)};
  // The mask covers all group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and is
  // refused.
  if ((info.st_mode & 077) != 0)
    return Error{file.string() + " can be read by others: a private key must be readable by its owner only (chmod 600)"};
  FILE* in = std::fopen(file.c_str(), "r");
  if (!in) return Error{SystemError("read", file)};
  EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  if (!key || EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    // EVP_PKEY_free accepts null, so this branch serves both an unreadable PEM and a key of
    // another type.
    EVP_PKEY_free(key);
    return Error{file.string() + " is not an Ed25519 private key in PEM form"};
  }
  // The constructor is private, out of reach of make_shared.
  return std::shared_ptr<SigningKey>(new SigningKey(key));
}

SigningKey::~SigningKey() { EVP_PKEY_free(Key(key_)); }

ManifestKey SigningKey::PublicKey() const {
  ManifestKey raw{};
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(Key(key_), raw.data(), &length);
  return raw;
}

std::string SigningKey::Sign(std::string_view bytes) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(kSignatureSize, '\0');
  std::size_t length = signature.size();
  // Ed25519 does its own hashing, so no digest is named and the message goes in with one call. Any
  // failure gives an empty string, which callers must test for.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, Key(key_)) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      length != kSignatureSize)
    return {};
  return signature;
}

Result<ManifestKey> GenerateSigningKey(const std::filesystem::path& file) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                      EVP_PKEY_CTX_free);
  EVP_PKEY* generated = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &generated) != 1)
    return Error{"cannot generate an Ed25519 key"};
  // Owned from here on, so the returns below free it.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(generated, EVP_PKEY_free);
  // O_EXCL: an operator's existing key is never replaced by accident.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error{SystemError("create", file)};
  FILE* out = fdopen(fd, "w");
  // Each step runs only if the one before succeeded; fflush must empty the stream's buffer before
  // fsync can bring those bytes to disk.
  const bool written = out && PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                       std::fflush(out) == 0 && fsync(fd) == 0;
  // fclose also closes the descriptor, so close is only for the case where fdopen gave no stream.
  if (out)
    std::fclose(out);
  else
    close(fd);
  if (!written) {
    // O_EXCL means this call created the file, so no older key is lost; a leftover would make the
    // next attempt fail.
    std::remove(file.c_str());
    return Error{"cannot write " + file.string()};
  }
  ManifestKey raw{};
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length);
  return raw;
}
