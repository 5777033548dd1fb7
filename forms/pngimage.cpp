/*
 * Reads and writes PNG pictures through libpng, holding them in memory as rows of four bytes per
 * pixel: red, green, blue, alpha. Loading runs from LoadFromFile through LoadFromBuffer to Decode,
 * saving from SaveToFile through SaveToString to Encode. Each run has its own Codec, which libpng
 * hands back to the callbacks as their data. A libpng error jumps back into Decode or Encode,
 * which return false; their caller then frees libpng's structures and throws. The transparency
 * mode found on loading decides whether saving writes an alpha channel.
 */
#include "forms/pngimage.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/exceptions.h"
#include "platform/strings.h"

namespace {

// Larger pictures than this are refused before any memory is reserved; the
// tallest picture of a skin is a frame strip of a few thousand rows.
constexpr png_uint_32 kMaxWidth = 16384;
constexpr png_uint_32 kMaxHeight = 65536;

// Lives in the caller's frame, so its strings and vectors outlast a longjmp out of Decode or
// Encode. The rows only point into the caller's pixels and own nothing.
struct Codec {
  std::span<const uint8_t> input;
  std::size_t position = 0;
  std::string output;
  std::string error;
  std::vector<png_bytep> rows;
};

// The message is copied before the jump, for the exception thrown later. libpng does not allow an
// error handler to return.
void OnError(png_structp png, png_const_charp message) {
  static_cast<Codec*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, png_size_t length) {
  Codec* codec = static_cast<Codec*>(png_get_io_ptr(png));
  // LoadFromBuffer has checked that position is within the input, so the subtraction cannot wrap.
  // With 100 bytes and position 90, a read of 8 passes and one of 20 fails.
  if (codec->input.size() - codec->position < length) png_error(png, "Unexpected end of PNG data");
  std::memcpy(out, codec->input.data() + codec->position, length);
  codec->position += length;
}

void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<Codec*>(png_get_io_ptr(png))->output.append(reinterpret_cast<const char*>(data), length);
}

void FlushNothing(png_structp) {}

// Must run between png_read_info and png_read_update_info: after the update the picture counts as
// RGBA, whatever the file held.
TPngTransparencyMode ModeOf(png_structp png, png_infop info) {
  const int colorType = png_get_color_type(png, info);
  if (colorType & PNG_COLOR_MASK_ALPHA) return ptmPartial;
  if (!png_get_valid(png, info, PNG_INFO_tRNS)) return ptmNone;
  if (colorType != PNG_COLOR_TYPE_PALETTE) return ptmBit;
  png_bytep alpha = nullptr;
  int count = 0;
  png_get_tRNS(png, info, &alpha, &count, nullptr);
  // Palette entries with alphas 0 and 255 alone give ptmBit; a single 128 among them gives
  // ptmPartial.
  for (int i = 0; i < count; ++i)
    if (alpha[i] != 0 && alpha[i] != 255) return ptmPartial;
  return ptmBit;
}

// Kept free of C++ objects with destructors: libpng leaves by longjmp.
[[nodiscard]] bool Decode(png_structp png, png_infop info, Codec* codec, int* width, int* height,
                          TPngTransparencyMode* mode, std::vector<uint8_t>* pixels) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxWidth, kMaxHeight);
  png_set_read_fn(png, codec, ReadBytes);
  png_read_info(png, info);
  *mode = ModeOf(png, info);
  // These steps bring every PNG format to 8-bit RGBA, which the buffer size below relies on. A
  // 16-bit grey pixel without transparency goes from two bytes to one, then to three equal ones,
  // then gains alpha 255.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *width = static_cast<int>(png_get_image_width(png, info));
  *height = static_cast<int>(png_get_image_height(png, info));
  pixels->assign(static_cast<std::size_t>(*width) * *height * 4, 0);
  codec->rows.resize(static_cast<std::size_t>(*height));
  for (int y = 0; y < *height; ++y) codec->rows[y] = pixels->data() + static_cast<std::size_t>(y) * *width * 4;
  png_read_image(png, codec->rows.data());
  // Reads on through the closing chunk, so that position ends just behind this picture.
  png_read_end(png, nullptr);
  return true;
}

[[nodiscard]] bool Encode(png_structp png, png_infop info, Codec* codec, int width, int height, bool alpha) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, codec, WriteBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, codec->rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

TPngImage::TPngImage(int width, int height, TPngTransparencyMode mode)
    : width_(width), height_(height), mode_(mode), pixels_(static_cast<std::size_t>(width) * height * 4, 0) {
  if (mode == ptmNone)
    for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
}

// The image and the caller's position change only after a full decode; a failure throws and leaves
// both as they were.
void TPngImage::LoadFromBuffer(std::span<const uint8_t> data, std::size_t& position) {
  Codec codec;
  codec.input = data;
  codec.position = position;
  if (position > data.size()) throw Exception(u"Unexpected end of PNG data");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &codec, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw Exception(u"Out of memory");
  }
  int width = 0, height = 0;
  TPngTransparencyMode mode = ptmNone;
  std::vector<uint8_t> pixels;
  const bool ok = Decode(png, info, &codec, &width, &height, &mode, &pixels);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) throw Exception(Utf8ToUtf16(codec.error));
  width_ = width;
  height_ = height;
  mode_ = mode;
  pixels_ = std::move(pixels);
  position = codec.position;
}

void TPngImage::LoadFromFile(const std::string& nativePath) {
  std::ifstream file(nativePath, std::ios::binary);
  if (!file) throw EFileError(u"Cannot open file " + Utf8ToUtf16(nativePath));
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::size_t position = 0;
  // The final position is dropped, so bytes after the picture are ignored.
  LoadFromBuffer(bytes, position);
}

std::string TPngImage::SaveToString() const {
  const bool alpha = mode_ != ptmNone;
  std::vector<uint8_t> packed;
  // Without transparency the alpha bytes are left out: two pixels shrink from 8 bytes to 6, and
  // the stride below must match.
  if (!alpha) {
    packed.reserve(static_cast<std::size_t>(width_) * height_ * 3);
    for (std::size_t i = 0; i < pixels_.size(); i += 4) packed.insert(packed.end(), &pixels_[i], &pixels_[i] + 3);
  }
  Codec codec;
  const int stride = width_ * (alpha ? 4 : 3);
  uint8_t* base = alpha ? const_cast<uint8_t*>(pixels_.data()) : packed.data();
  for (int y = 0; y < height_; ++y) codec.rows.push_back(base + static_cast<std::size_t>(y) * stride);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &codec, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok = info && Encode(png, info, &codec, width_, height_, alpha);
  png_destroy_write_struct(&png, &info);
  if (!ok) throw Exception(u"Cannot encode PNG: " + Utf8ToUtf16(codec.error));
  return std::move(codec.output);
}

void TPngImage::SaveToFile(const std::string& nativePath) const {
  const std::string bytes = SaveToString();
  std::ofstream file(nativePath, std::ios::binary | std::ios::trunc);
  // A failed open also fails the write, and the flush brings out errors in buffered data before
  // success is reported.
  if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !file.flush())
    throw EFileError(u"Cannot write file " + Utf8ToUtf16(nativePath));
}

// Keeps the top left corner and never enlarges: a 100 by 50 image cropped to 120 by -5 becomes 100
// by 0.
TPngImage TPngImage::Cropped(int width, int height) const {
  width = std::min(std::max(width, 0), width_);
  height = std::min(std::max(height, 0), height_);
  TPngImage copy(width, height, mode_);
  // An image with no columns has no pixel storage to copy into.
  if (width > 0)
    for (int y = 0; y < height; ++y) std::memcpy(copy.Row(y), Row(y), static_cast<std::size_t>(width) * 4);
  return copy;
}

// Colours are not blended with anything, so a clear pixel shows whatever colour it held.
void TPngImage::RemoveTransparency() {
  mode_ = ptmNone;
  for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
}

TRgba TPngImage::Pixel(int x, int y) const {
  const uint8_t* p = Row(y) + static_cast<std::size_t>(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The mode stays as it is: in a ptmNone image the alpha set here is lost on saving.
void TPngImage::SetPixel(int x, int y, TRgba value) {
  uint8_t* p = Row(y) + static_cast<std::size_t>(x) * 4;
  p[0] = value.r;
  p[1] = value.g;
  p[2] = value.b;
  p[3] = value.a;
}
