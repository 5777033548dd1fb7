// MD5 and bzip2 as the engine uses them; shared with the companion tools.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Units/DownloaderThread/list/entry.h"

// An MD5 computation. Cheap to create; one per file.
class TMd5 {
 public:
  TMd5();
  ~TMd5();
  // A copy goes on from the same point: a way back to it.
  TMd5(const TMd5& other);
  TMd5& operator=(const TMd5& other);
  void Restart();
  void Update(const void* data, std::size_t size);
  Md5Digest Final();

 private:
  struct State;
  State* state_;
};

// 32 lower-case hexadecimal digits, first byte first.
std::string DigestToHex(const Md5Digest& digest);
// The MD5 of bytes in memory, as DigestToHex writes it.
std::string Md5Hex(std::string_view bytes);

// bzip2 one-shot compression: block size 9, verbosity 0, default work
// factor, output room of 1.01 x input + 601 bytes. Raises std::bad_alloc
// when bzip2 runs out of memory, its only failure with that room.
std::string Bz2Compress(std::string_view input);
