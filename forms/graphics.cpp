/*
 * Software drawing on 32-bit pixel words, with the storage of those words and of a picture. The
 * TCanvas methods cut their rectangles to the target before they loop over pixels. PNG pixels
 * arrive as four bytes with plain alpha and are premultiplied before blending, while 32-bit bitmap
 * words count as premultiplied already; both routes end in PremultipliedOver. Rebuild and Assign
 * can replace a bitmap's pixel memory, so a pointer from Row or Bits must not be kept across a
 * change of size or format. TPicture holds at most one graphic and announces a change after the
 * new state is in place.
 */
#include "forms/graphics.h"

#include <algorithm>

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// Adding 127 before the division rounds to nearest: colour 1 at alpha 128 gives 255 / 255 = 1, at
// alpha 127 it gives 254 / 255 = 0.
uint8_t Premultiply(uint8_t color, uint8_t alpha) { return static_cast<uint8_t>((color * alpha + 127) / 255); }

// a * b / 255, rounded to nearest, exact for all 8-bit inputs.
uint32_t Multiply(uint32_t a, uint32_t b) {
  // Avoids a division: for 255 * 255, t is 65153, t >> 8 is 254, and (254 + 65153) >> 8 is 255.
  const uint32_t t = a * b + 0x80;
  return ((t >> 8) + t) >> 8;
}

// Takes bytes in the order red, green, blue, alpha: 255, 0, 0, 128 becomes 0x80800000.
uint32_t PremultipliedWord(const uint8_t* rgba) {
  return static_cast<uint32_t>(rgba[3]) << 24 | Premultiply(rgba[0], rgba[3]) << 16 |
         Premultiply(rgba[1], rgba[3]) << 8 | Premultiply(rgba[2], rgba[3]);
}

// A 24-bit target stays opaque.
uint32_t Over(uint32_t source, uint32_t target, bool opaqueTarget) {
  const uint32_t result = PremultipliedOver(source, target);
  return opaqueTarget ? result | kOpaque : result;
}

// The premultiplied pixel of an image at (x, y), edges repeated outwards.
uint32_t PaddedPixel(const TPngImage& image, int x, int y) {
  // The clamps need at least one column and one row; StretchDraw returns early for an empty image.
  x = std::clamp(x, 0, image.Width() - 1);
  y = std::clamp(y, 0, image.Height() - 1);
  return PremultipliedWord(image.Row(y) + static_cast<std::size_t>(x) * 4);
}

// Bilinear sample at pixel-centre coordinates given in 1/256 pixel units.
uint32_t Sample(const TPngImage& image, long fx, long fy) {
  // The shift rounds down for negative values too: -64 gives pixel -1 with weight 192, and
  // PaddedPixel turns both -1 and 0 into column 0, so the edge keeps its colour.
  const int x = static_cast<int>(fx >> 8), y = static_cast<int>(fy >> 8);
  const uint32_t wx = static_cast<uint32_t>(fx & 0xFF), wy = static_cast<uint32_t>(fy & 0xFF);
  const uint32_t p00 = PaddedPixel(image, x, y), p10 = PaddedPixel(image, x + 1, y);
  const uint32_t p01 = PaddedPixel(image, x, y + 1), p11 = PaddedPixel(image, x + 1, y + 1);
  // The four weights add up to 65536, so 1 << 15 rounds to nearest and the sums fit in 32 bits.
  // Mixing premultiplied channels keeps the colour of fully transparent pixels out of the result.
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t top = ((p00 >> shift) & 0xFF) * (256 - wx) + ((p10 >> shift) & 0xFF) * wx;
    const uint32_t bottom = ((p01 >> shift) & 0xFF) * (256 - wx) + ((p11 >> shift) & 0xFF) * wx;
    const uint32_t value = (top * (256 - wy) + bottom * wy + (1u << 15)) >> 16;
    result |= std::min<uint32_t>(value, 255) << shift;
  }
  return result;
}

}  // namespace

// Swaps the red and blue bytes: 0x0000FF, red as a TColor, becomes 0xFFFF0000.
uint32_t OpaqueWord(TColor color) {
  return kOpaque | (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
}

void DrawBitmapOver(uint32_t* target, int width, int height, bool opaqueTarget, int x, int y, const TBitmap& source,
                    const TRect& clip) {
  const bool blend = source.PixelFormat() == pf32bit;
  // With x at -5 the loop starts at column 0 and reads source column 5. Where the bitmap, the clip
  // and the target share nothing, a range is empty or reversed and no pixel is touched.
  const int left = std::max({x, clip.left, 0}), right = std::min({x + source.Width(), clip.right, width});
  const int top = std::max({y, clip.top, 0}), bottom = std::min({y + source.Height(), clip.bottom, height});
  for (int row = top; row < bottom; ++row) {
    uint32_t* out = target + static_cast<std::size_t>(row) * width;
    const uint32_t* in = source.Row(row - y);
    for (int column = left; column < right; ++column) {
      // In a 32-bit source a word of 0 adds nothing and is skipped, but a word with zero alpha and
      // some colour still goes through the blend, which adds that colour to the target.
      const uint32_t word = in[column - x];
      if (!blend)
        out[column] = word | kOpaque;
      else if (word >> 24 == 255)  // covers: the blend would give it back
        out[column] = word;
      else if (word != 0)
        out[column] = Over(word, out[column], opaqueTarget);
    }
  }
}

uint32_t PremultipliedOver(uint32_t source, uint32_t target) {
  // Half red 0x80800000 over white 0xFFFFFFFF leaves 127 for the target: red and alpha become 128
  // + 127 = 255, green and blue 127, so the result is 0xFFFF7F7F.
  const uint32_t remaining = 255 - (source >> 24);
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t channel = ((source >> shift) & 0xFF) + Multiply((target >> shift) & 0xFF, remaining);
    // Without the cap, a source colour larger than its alpha could carry into the next channel.
    result |= std::min<uint32_t>(channel, 255) << shift;
  }
  return result;
}

void TCanvas::Draw(int x, int y, const TPngImage& image) {
  if (image.Empty() || target_.Empty()) return;
  const bool opaque = target_.PixelFormat() == pf24bit;
  const int left = std::max(x, 0), right = std::min(x + image.Width(), target_.Width());
  const int top = std::max(y, 0), bottom = std::min(y + image.Height(), target_.Height());
  for (int row = top; row < bottom; ++row) {
    uint32_t* out = target_.Row(row);
    const uint8_t* in = image.Row(row - y);
    for (int column = left; column < right; ++column) {
      const uint8_t* p = in + static_cast<std::size_t>(column - x) * 4;
      // Premultiplied, such a pixel would be 0 and leave the target as it is.
      if (p[3] == 0) continue;
      // An opaque pixel covers the target: the blend would give it back.
      if (p[3] == 255)
        out[column] = kOpaque | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
      else
        out[column] = Over(PremultipliedWord(p), out[column], opaque);
    }
  }
}

void TCanvas::StretchDraw(const TRect& rect, const TPngImage& image) {
  // Equal sizes need no sampling; Draw makes its own check for an empty image or target.
  if (rect.Width() == image.Width() && rect.Height() == image.Height()) return Draw(rect.left, rect.top, image);
  if (image.Empty() || rect.Width() <= 0 || rect.Height() <= 0 || target_.Empty()) return;
  const bool opaque = target_.PixelFormat() == pf24bit;
  const int left = std::max(rect.left, 0), right = std::min(rect.right, target_.Width());
  const int top = std::max(rect.top, 0), bottom = std::min(rect.bottom, target_.Height());
  // Each target pixel's centre mapped into the image; edge pixels padded out,
  // so the scaled edges stay as solid as the image's own.
  const auto source = [](int offset, int from, int to) {
    // The pixel centre, offset + 1/2, is scaled by from / to in 1/256 units, less half a pixel.
    // Stretching 2 pixels to 4 gives -64, 64, 192 and 320, so the first and last lie beyond the
    // outer centres and rely on the padding.
    return static_cast<long>((2L * offset + 1) * from * 128 / to) - 128;
  };
  for (int row = top; row < bottom; ++row) {
    uint32_t* out = target_.Row(row);
    // Offsets count from the rectangle's own edge, not from the clipped one, so a partly hidden
    // image is cut and not shifted.
    const long fy = source(row - rect.top, image.Height(), rect.Height());
    for (int column = left; column < right; ++column) {
      const uint32_t pixel = Sample(image, source(column - rect.left, image.Width(), rect.Width()), fy);
      if (pixel >> 24) out[column] = Over(pixel, out[column], opaque);
    }
  }
}

void TCanvas::CopyRect(const TRect& dest, const TPngImage& source, const TRect& sourceRect) {
  if (target_.Empty()) return;
  // Same size only: the pixels both rectangles, the source and the target share.
  const int dx = dest.left - sourceRect.left, dy = dest.top - sourceRect.top;
  // dx turns source columns into target columns: from 4 to 10 it is 6, so target column 10 reads
  // source column 4. dx by itself is where the image's column 0 lands, which keeps the reads
  // inside the image.
  const int left = std::max({dest.left, sourceRect.left + dx, dx, 0});
  const int top = std::max({dest.top, sourceRect.top + dy, dy, 0});
  const int right = std::min({dest.right, sourceRect.right + dx, source.Width() + dx, target_.Width()});
  const int bottom = std::min({dest.bottom, sourceRect.bottom + dy, source.Height() + dy, target_.Height()});
  for (int y = top; y < bottom; ++y) {
    uint32_t* out = target_.Row(y);
    const uint8_t* in = source.Row(y - dy);
    for (int x = left; x < right; ++x) {
      const uint8_t* p = in + static_cast<std::size_t>(x - dx) * 4;
      // The plain colour is stored even where the image is fully transparent, and the pixel
      // becomes opaque in both target formats.
      out[x] = kOpaque | static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }
  }
}

// Only the top-left corner of `sourceRect` counts here; `dest` alone sets the size of the copy.
void TCanvas::CopyRect(const TRect& dest, const TBitmap& source, const TRect& sourceRect) {
  if (target_.Empty()) return;
  // Every pixel of `dest` is replaced: by the source's pixel where there is
  // one, by transparent black where the source ends.
  const int dx = dest.left - sourceRect.left, dy = dest.top - sourceRect.top;
  // A 24-bit target keeps its alpha byte at 0xFF.
  const uint32_t fill = target_.PixelFormat() == pf24bit ? kOpaque : 0;
  const int left = std::max(dest.left, 0), right = std::min(dest.right, target_.Width());
  const int top = std::max(dest.top, 0), bottom = std::min(dest.bottom, target_.Height());
  for (int y = top; y < bottom; ++y) {
    uint32_t* out = target_.Row(y);
    const int sy = y - dy;
    const bool rowInside = sy >= 0 && sy < source.Height();
    for (int x = left; x < right; ++x) {
      const int sx = x - dx;
      // For a 32-bit target `fill` is 0, so the source word passes unchanged, alpha included and
      // without blending.
      out[x] = rowInside && sx >= 0 && sx < source.Width() ? source.Row(sy)[sx] | fill : fill;
    }
  }
}

void TCanvas::FillRect(const TRect& rect, TColor color) {
  // The word carries alpha 0xFF, so a filled area is opaque on a 32-bit target too.
  const uint32_t word = OpaqueWord(color);
  const int left = std::max(rect.left, 0), right = std::min(rect.right, target_.Width());
  const int top = std::max(rect.top, 0), bottom = std::min(rect.bottom, target_.Height());
  for (int y = top; y < bottom; ++y) std::fill(target_.Row(y) + left, target_.Row(y) + right, word);
}

void TCanvas::Draw(int x, int y, const TBitmap& source, const TRect& clip) {
  DrawBitmapOver(target_.Bits(), target_.Width(), target_.Height(), target_.PixelFormat() == pf24bit, x, y, source,
                 clip);
}

void TCanvas::Clear() {
  std::fill(target_.Bits(), target_.Bits() + static_cast<std::size_t>(target_.Width()) * target_.Height(),
            target_.PixelFormat() == pf24bit ? kOpaque : 0u);
}

TBitmap::TBitmap(TPixelFormat format) : format_(format) {}

TBitmap::~TBitmap() = default;

// canvas_ is left out on purpose of the copy: it refers to its own bitmap and stays valid because
// it reaches the pixels through that bitmap.
void TBitmap::Assign(const TBitmap& other) {
  format_ = other.format_;
  width_ = other.width_;
  height_ = other.height_;
  pixels_ = other.pixels_;
}

// Going from 32 to 24 bits only sets the alpha byte, so half-transparent white 0x80808080 becomes
// the grey 0xFF808080, as if laid over black. The way back leaves such pixels opaque.
void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format != format_) Rebuild(format, width_, height_);
}

void TBitmap::SetSize(int width, int height) {
  // Negative sizes become 0, which makes the bitmap empty.
  if (width != width_ || height != height_) Rebuild(format_, std::max(width, 0), std::max(height, 0));
}

void TBitmap::Rebuild(TPixelFormat format, int width, int height) {
  const uint32_t fresh = format == pf24bit ? kOpaque : 0;  // also forced into kept 24-bit pixels
  std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * height, fresh);
  // Row still steps by the old width_ while the new index uses `width`, so the fields may change
  // only after this copy.
  const int keepWidth = std::min(width, width_), keepHeight = std::min(height, height_);
  for (int y = 0; y < keepHeight; ++y)
    for (int x = 0; x < keepWidth; ++x)
      pixels[static_cast<std::size_t>(y) * width + x] = Row(y)[x] | fresh;
  pixels_ = std::move(pixels);
  format_ = format;
  width_ = width;
  height_ = height;
}

TRgba TBitmap::Pixel(int x, int y) const {
  const uint32_t v = Row(y)[x];
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v),
          format_ == pf32bit ? static_cast<uint8_t>(v >> 24) : uint8_t{255}};
}

// In a 32-bit bitmap the value is stored as given, so its colours must already be premultiplied; a
// 24-bit one ignores its alpha. x and y must lie inside the bitmap.
void TBitmap::SetPixel(int x, int y, TRgba value) {
  Row(y)[x] = static_cast<uint32_t>(format_ == pf32bit ? value.a : 255) << 24 | static_cast<uint32_t>(value.r) << 16 |
              value.g << 8 | value.b;
}

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::Assign(const TPicture* other) {
  if (!other || other->Empty()) return Clear();
  if (other->png_) return Assign(*other->png_);
  // A picture that is not empty and has no PNG must hold a bitmap, so the pointer is not null.
  Assign(*other->bitmap_);
}

void TPicture::Assign(const TPngImage& image) {
  // The same image again is no change: an animation timer that shows the
  // picture it already shows costs no repaint.
  if (png_ && *png_ == image) return;
  // Dropping the other kind keeps the rule that png_ and bitmap_ are never both set, on which
  // Width, Height and Assign rely.
  bitmap_.reset();
  png_ = std::make_unique<TPngImage>(image);
  Changed();
}

// Unlike the PNG case nothing is compared, so giving an equal bitmap still reports a change.
void TPicture::Assign(const TBitmap& bitmap) {
  png_.reset();
  bitmap_ = std::make_unique<TBitmap>();
  bitmap_->Assign(bitmap);
  Changed();
}

void TPicture::Clear() {
  if (Empty()) return;
  png_.reset();
  bitmap_.reset();
  Changed();
}

int TPicture::Width() const { return png_ ? png_->Width() : bitmap_ ? bitmap_->Width() : 0; }
int TPicture::Height() const { return png_ ? png_->Height() : bitmap_ ? bitmap_->Height() : 0; }

// Callers update the pointers first, so a handler that reads the picture sees its new content.
void TPicture::Changed() {
  if (OnChange) OnChange();
}
