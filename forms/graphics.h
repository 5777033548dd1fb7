// TBitmap and TCanvas over our own pixel memory, and TPicture, the holder of
// a PNG image or a bitmap. Main thread only, like every drawing object. The
// pixel rules (blending, copying, scaling) are the same on every platform;
// only putting pixels on the screen and drawing text belong to a platform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "forms/pngimage.h"

using TColor = uint32_t;  // red in the low byte, as the platform's colour values
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBtnFace = 0xF0F0F0;

struct TRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const TRect&) const = default;
};

enum TPixelFormat { pf24bit, pf32bit };

// Porter-Duff "over" of two premultiplied 0xAARRGGBB words, each channel
// rounded to nearest.
uint32_t PremultipliedOver(uint32_t source, uint32_t target);
// The 0xAARRGGBB word of an opaque colour given as a platform colour value
// (red in the low byte).
uint32_t OpaqueWord(TColor color);

class TBitmap;

// Lays a bitmap with its top-left corner at (x, y) over rows of pixel words
// (`width` x `height`, back to back), only inside `clip`: a 32-bit bitmap
// blended by its premultiplied alpha, a 24-bit one covering. An opaque target
// keeps its alpha at 0xFF. The form hosts compose their controls with it.
void DrawBitmapOver(uint32_t* target, int width, int height, bool opaqueTarget, int x, int y, const TBitmap& source,
                    const TRect& clip);

// Draws onto a bitmap's surface. Coordinates are pixels of that bitmap;
// everything outside it is clipped.
class TCanvas {
 public:
  explicit TCanvas(TBitmap& target) : target_(target) {}

  // At the image's own size, blended by its alpha.
  void Draw(int x, int y, const TPngImage& image);
  // Scaled into `rect` where the sizes differ, blended by its alpha.
  void StretchDraw(const TRect& rect, const TPngImage& image);
  // Copies colour pixels as they are: alpha ignored, nothing scaled.
  void CopyRect(const TRect& dest, const TPngImage& source, const TRect& sourceRect);
  void CopyRect(const TRect& dest, const TBitmap& source, const TRect& sourceRect);
  void FillRect(const TRect& rect, TColor color);
  // Paints a bitmap with its top-left corner at (x, y), only inside `clip`:
  // a 32-bit one blended by its premultiplied alpha, a 24-bit one covering.
  void Draw(int x, int y, const TBitmap& source, const TRect& clip);
  // Makes every pixel fully transparent (32-bit) or black (24-bit).
  void Clear();

 private:
  TBitmap& target_;
};

// 24 bits per pixel or 32 bits with premultiplied alpha, each pixel one
// 32-bit word 0xAARRGGBB in native byte order, rows back to back (the layout
// of cairo's ARGB32/RGB24 and of a top-down 32-bit DIB). A 24-bit bitmap keeps
// 0xFF in its alpha byte. Resizing keeps the pixels that still fit; new ones
// start transparent black.
class TBitmap {
 public:
  explicit TBitmap(TPixelFormat format = pf24bit);
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  void Assign(const TBitmap& other);

  TPixelFormat PixelFormat() const { return format_; }
  void SetPixelFormat(TPixelFormat format);
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetSize(int width, int height);

  TCanvas& Canvas() { return canvas_; }
  // The stored pixel: colours premultiplied for 32 bits; alpha 255 for 24.
  TRgba Pixel(int x, int y) const;
  void SetPixel(int x, int y, TRgba value);

  bool Empty() const { return width_ == 0 || height_ == 0; }
  // The pixel words, for the canvas, text and the form host.
  uint32_t* Bits() { return pixels_.data(); }
  const uint32_t* Bits() const { return pixels_.data(); }
  uint32_t* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
  const uint32_t* Row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
  int Stride() const { return width_ * 4; }

 private:
  void Rebuild(TPixelFormat format, int width, int height);

  TPixelFormat format_;
  int width_ = 0, height_ = 0;
  std::vector<uint32_t> pixels_;
  TCanvas canvas_{*this};
};

// The picture of an image control: empty, a PNG image or a bitmap. It owns a
// copy of whatever it is given and reports changes through OnChange.
class TPicture {
 public:
  TPicture();
  ~TPicture();
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // Copies. Making an empty picture empty again, or giving a PNG picture an
  // equal PNG image, is no change.
  void Assign(const TPicture* other);
  void Assign(const TPngImage& image);
  void Assign(const TBitmap& bitmap);
  void Clear();

  bool Empty() const { return !png_ && !bitmap_; }
  int Width() const;
  int Height() const;
  // The held graphic, or null when the picture holds something else.
  const TPngImage* Png() const { return png_.get(); }
  const TBitmap* Bitmap() const { return bitmap_.get(); }

  std::function<void()> OnChange;

 private:
  void Changed();
  std::unique_ptr<TPngImage> png_;
  std::unique_ptr<TBitmap> bitmap_;
};
