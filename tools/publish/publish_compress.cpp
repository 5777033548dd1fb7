/*
 * Streams files through bzip2 in fixed-size pieces and takes the MD5 of the unpacked bytes in the
 * same pass, so contents never have to fit in memory. Packing, plain hashing and unpacking all
 * digest the same thing, the uncompressed content, so their digests and sizes can be compared with
 * one another. Descriptors and bzip2 streams sit in small owners that release them on each early
 * error return. The gzip helper stands apart: it packs a text already in memory with a single zlib
 * call.
 */
#include "tools/publish/publish_compress.h"

#include <bzlib.h>
#include <zlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Units/DownloaderThread/unpack/codec.h"
#include "tools/publish/publish_files.h"

namespace {

// 64 KiB, used for input and output alike; it also fits the 32-bit avail_in and avail_out counters
// the reads are cast to.
constexpr std::size_t kBufferSize = 1 << 16;

// Sole owner of a descriptor. A failed open may be wrapped too: the destructor skips negative
// values, so callers test get() afterwards.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Close reports the error a delayed write may only show here.
  bool Close() {
    // Forget the descriptor before closing it, so the destructor can't close the same number
    // again, even when close reports an error.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Asks the open descriptor, not the path, so the answer belongs to the file being read even if the
// path is replaced meanwhile. The time is in nanoseconds: 2 s and 5 ns give 2000000005.
Result<SourceStat> Stat(int fd, const std::filesystem::path& file) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error{SystemError("examine", file)};
  return SourceStat{static_cast<int64_t>(info.st_size),
                    static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Retries reads a signal interrupted. Returns 0 at the end of the file and a negative count on
// failure, with errno still set for SystemError.
ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer, size);
    if (count >= 0 || errno != EINTR) return count;
  }
}

struct Decompressor {
  // Set only after BZ2_bzDecompressInit succeeds, so a stream that never started is not ended.
  bz_stream stream{};
  bool running = false;
  ~Decompressor() {
    if (running) BZ2_bzDecompressEnd(&stream);
  }
};

// Ends the compressor however the work ends.
struct Compressor {
  bz_stream stream{};
  bool running = false;
  ~Compressor() {
    if (running) BZ2_bzCompressEnd(&stream);
  }
};

}  // namespace

// The file is examined before it is read, so the recorded time is never newer than the content
// that was hashed. An error can leave a partly written target behind.
Result<CompressedFile> CompressFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Error{SystemError("open", source)};
  const Result<SourceStat> stat = Stat(in.get(), source);
  if (!stat) return Error{stat.error()};
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) return Error{SystemError("create", target)};

  Compressor compressor;
  // 9 selects 900 kB blocks, the largest; the zeros mean no diagnostics and the default work
  // factor.
  if (BZ2_bzCompressInit(&compressor.stream, 9, 0, 0) != BZ_OK) return Error{"out of memory compressing " + source.string()};
  compressor.running = true;

  std::vector<char> input(kBufferSize), output(kBufferSize);
  TMd5 md5;
  CompressedFile result;
  result.source = stat.value();
  int64_t read = 0;
  bool finished = false;
  while (!finished) {
    const ssize_t count = ReadSome(in.get(), input.data(), input.size());
    if (count < 0) return Error{SystemError("read", source)};
    md5.Update(input.data(), static_cast<std::size_t>(count));
    read += count;
    compressor.stream.next_in = input.data();
    compressor.stream.avail_in = static_cast<unsigned>(count);
    // Only an empty read finishes the stream. A 100000-byte file typically arrives as 65536, 34464
    // and 0 bytes: two BZ_RUN rounds, then BZ_FINISH. An empty file goes straight to BZ_FINISH and
    // still yields a valid bzip2 stream.
    const int action = count == 0 ? BZ_FINISH : BZ_RUN;
    // Drain until the input is taken (BZ_RUN) or the stream is complete.
    do {
      compressor.stream.next_out = output.data();
      compressor.stream.avail_out = static_cast<unsigned>(output.size());
      const int status = BZ2_bzCompress(&compressor.stream, action);
      if (status != BZ_RUN_OK && status != BZ_FINISH_OK && status != BZ_STREAM_END)
        return Error{"bzip2 error " + std::to_string(status) + " compressing " + source.string()};
      // Often 0 during BZ_RUN, because bzip2 gathers a whole block before it emits anything.
      const std::size_t produced = output.size() - compressor.stream.avail_out;
      if (!WriteAll(out.get(), output.data(), produced)) return Error{SystemError("write", target)};
      result.objectSize += static_cast<int64_t>(produced);
      finished = status == BZ_STREAM_END;
    } while (action == BZ_FINISH ? !finished : compressor.stream.avail_in > 0);
  }
  // Closed by hand before success is reported; the destructor would drop a late write error.
  if (!out.Close()) return Error{SystemError("write", target)};
  result.digest = md5.Final();
  // The length the digest covers, which the manifest promises launchers,
  // even if the file changed size while it was read.
  result.source.size = read;
  return result;
}

Result<HashedFile> HashFile(const std::filesystem::path& source) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Error{SystemError("open", source)};
  const Result<SourceStat> stat = Stat(in.get(), source);
  if (!stat) return Error{stat.error()};
  std::vector<char> buffer(kBufferSize);
  TMd5 md5;
  SourceStat hashed = stat.value();
  // Counted from the bytes read rather than taken from the stat, so size and digest describe the
  // same content.
  hashed.size = 0;
  for (;;) {
    const ssize_t count = ReadSome(in.get(), buffer.data(), buffer.size());
    if (count < 0) return Error{SystemError("read", source)};
    if (count == 0) break;
    md5.Update(buffer.data(), static_cast<std::size_t>(count));
    hashed.size += count;
  }
  return HashedFile{md5.Final(), hashed};
}

// Accepts an object only if it is exactly one complete bzip2 stream. The digest and size are those
// of the unpacked bytes; no modification time is filled in here.
Result<HashedFile> DecompressObject(const std::filesystem::path& object, const std::filesystem::path& target) {
  Fd in(::open(object.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Error{SystemError("open", object)};
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) return Error{SystemError("create", target)};
  Decompressor decompressor;
  if (BZ2_bzDecompressInit(&decompressor.stream, 0, 0) != BZ_OK) return Error{"out of memory unpacking " + object.string()};
  decompressor.running = true;
  std::vector<char> input(kBufferSize), output(kBufferSize);
  TMd5 md5;
  HashedFile result;
  bool ended = false;
  for (;;) {
    const ssize_t count = ReadSome(in.get(), input.data(), input.size());
    if (count < 0) return Error{SystemError("read", object)};
    if (count == 0) break;
    // Catches extra bytes that arrive in a later read than the stream's end; the check after the
    // inner loop catches those in the same read.
    if (ended) return Error{object.string() + " has bytes after its bzip2 stream"};
    decompressor.stream.next_in = input.data();
    decompressor.stream.avail_in = static_cast<unsigned>(count);
    // Until the input is taken and the output no longer fills the buffer:
    // a full buffer may leave more output inside the decompressor.
    do {
      decompressor.stream.next_out = output.data();
      decompressor.stream.avail_out = static_cast<unsigned>(output.size());
      // After an exactly full buffer the extra round may find no input and nothing held back. It
      // then returns BZ_OK with 0 bytes produced, and the loop ends.
      const int status = BZ2_bzDecompress(&decompressor.stream);
      if (status != BZ_OK && status != BZ_STREAM_END)
        return Error{"bzip2 error " + std::to_string(status) + " unpacking " + object.string()};
      const std::size_t produced = output.size() - decompressor.stream.avail_out;
      md5.Update(output.data(), produced);
      if (!WriteAll(out.get(), output.data(), produced)) return Error{SystemError("write", target)};
      result.source.size += static_cast<int64_t>(produced);
      ended = status == BZ_STREAM_END;
    } while (!ended && (decompressor.stream.avail_in > 0 || decompressor.stream.avail_out == 0));
    if (ended && decompressor.stream.avail_in > 0) return Error{object.string() + " has bytes after its bzip2 stream"};
  }
  // Also the result for an empty object, since the first read ends the loop before any stream is
  // seen.
  if (!ended) return Error{object.string() + " ends inside its bzip2 stream"};
  if (!out.Close()) return Error{SystemError("write", target)};
  result.digest = md5.Final();
  return result;
}

Result<std::string> GzipCompress(std::string_view text) {
  z_stream stream{};
  // 15 + 16: a gzip wrapper around a deflate stream with the largest window.
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return Error{"cannot start gzip compression"};
  // deflateBound gives the worst-case packed size, wrapper included, so one deflate call with
  // Z_FINISH can complete without a drain loop.
  std::string packed(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  const int result = deflate(&stream, Z_FINISH);
  // Cut the buffer from the worst case to the bytes written. The result is checked only after
  // deflateEnd, so zlib's state is freed on failure too.
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return Error{"cannot gzip files.xml"};
  return packed;
}
