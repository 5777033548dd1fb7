/*
 * Wraps OpenSSL's MD5 and bzip2's one-shot compressor. TMd5 keeps its context behind a pointer,
 * which leaves the OpenSSL header out of the class's own; once Final has closed a computation,
 * Restart must come before the next Update.
 */
#include "Units/DownloaderThread/unpack/codec.h"

// The engine hashes through the MD5_* calls; OpenSSL 3 marks them
// deprecated but keeps them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <bzlib.h>
#include <openssl/md5.h>

#include <new>

struct TMd5::State {
  MD5_CTX context;
};

TMd5::TMd5() : state_(new State) { Restart(); }
TMd5::~TMd5() { delete state_; }
// The copy gets a context of its own, so the two go on separately and each destructor deletes its
// own.
TMd5::TMd5(const TMd5& other) : state_(new State(*other.state_)) {}
TMd5& TMd5::operator=(const TMd5& other) {
  *state_ = *other.state_;
  return *this;
}
void TMd5::Restart() { MD5_Init(&state_->context); }
void TMd5::Update(const void* data, std::size_t size) { MD5_Update(&state_->context, data, size); }

Md5Digest TMd5::Final() {
  Md5Digest digest;
  MD5_Final(digest.data(), &state_->context);
  return digest;
}

std::string DigestToHex(const Md5Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (const uint8_t value : digest) {
    text.push_back(kDigits[value >> 4]);
    text.push_back(kDigits[value & 15]);
  }
  return text;
}

std::string Md5Hex(std::string_view bytes) {
  TMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return DigestToHex(md5.Final());
}

std::string Bz2Compress(std::string_view input) {
  // For 1000 input bytes this gives 1011 + 600 = 1611. The call then sets `room` to the length
  // really used, to which the output is cut.
  unsigned int room = static_cast<unsigned int>(static_cast<double>(input.size()) * 1.01 + 1) + 600;
  std::string output(room, '\0');
  const int result = BZ2_bzBuffToBuffCompress(output.data(), &room, const_cast<char*>(input.data()),
                                              static_cast<unsigned int>(input.size()), 9, 0, 0);
  if (result != BZ_OK) throw std::bad_alloc();
  output.resize(room);
  return output;
}
