#include "forms/graphics.h"

#include <cairo.h>

#include <algorithm>

namespace {

uint8_t Premultiply(uint8_t color, uint8_t alpha) { return static_cast<uint8_t>((color * alpha + 127) / 255); }

// A premultiplied ARGB32 copy of a PNG image, for cairo's blending.
cairo_surface_t* SurfaceOf(const TPngImage& image) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.Width(), image.Height());
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.Height(); ++y) {
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    const uint8_t* in = image.Row(y);
    for (int x = 0; x < image.Width(); ++x, in += 4)
      out[x] = static_cast<uint32_t>(in[3]) << 24 | Premultiply(in[0], in[3]) << 16 | Premultiply(in[1], in[3]) << 8 |
               Premultiply(in[2], in[3]);
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

uint32_t* PixelAddress(cairo_surface_t* surface, int x, int y) {
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  return reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride) + x;
}

}  // namespace

void TCanvas::Draw(int x, int y, const TPngImage& image) {
  if (image.Empty() || !target_.Surface()) return;
  cairo_surface_t* source = SurfaceOf(image);
  cairo_t* cr = cairo_create(target_.Surface());
  cairo_set_source_surface(cr, source, x, y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
}

void TCanvas::StretchDraw(const TRect& rect, const TPngImage& image) {
  if (rect.Width() == image.Width() && rect.Height() == image.Height()) return Draw(rect.left, rect.top, image);
  if (image.Empty() || rect.Width() <= 0 || rect.Height() <= 0 || !target_.Surface()) return;
  cairo_surface_t* source = SurfaceOf(image);
  cairo_t* cr = cairo_create(target_.Surface());
  cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
  cairo_clip(cr);
  cairo_translate(cr, rect.left, rect.top);
  cairo_scale(cr, static_cast<double>(rect.Width()) / image.Width(), static_cast<double>(rect.Height()) / image.Height());
  cairo_set_source_surface(cr, source, 0, 0);
  // Padding keeps the scaled edges as solid as the image's own edge pixels.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
}

void TCanvas::CopyRect(const TRect& dest, const TPngImage& source, const TRect& sourceRect) {
  if (!target_.Surface()) return;
  // Same size only: the pixels both rectangles, the source and the target share.
  const int dx = dest.left - sourceRect.left, dy = dest.top - sourceRect.top;
  const int left = std::max({dest.left, sourceRect.left + dx, dx, 0});
  const int top = std::max({dest.top, sourceRect.top + dy, dy, 0});
  const int right = std::min({dest.right, sourceRect.right + dx, source.Width() + dx, target_.Width()});
  const int bottom = std::min({dest.bottom, sourceRect.bottom + dy, source.Height() + dy, target_.Height()});
  cairo_surface_flush(target_.Surface());
  for (int y = top; y < bottom; ++y) {
    uint32_t* out = PixelAddress(target_.Surface(), 0, y);
    const uint8_t* in = source.Row(y - dy);
    for (int x = left; x < right; ++x) {
      const uint8_t* p = in + static_cast<std::size_t>(x - dx) * 4;
      out[x] = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }
  }
  cairo_surface_mark_dirty(target_.Surface());
}

void TCanvas::CopyRect(const TRect& dest, const TBitmap& source, const TRect& sourceRect) {
  if (!target_.Surface() || !source.Surface()) return;
  cairo_t* cr = cairo_create(target_.Surface());
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr, dest.left, dest.top, dest.Width(), dest.Height());
  cairo_clip(cr);
  cairo_set_source_surface(cr, source.Surface(), dest.left - sourceRect.left, dest.top - sourceRect.top);
  cairo_paint(cr);
  cairo_destroy(cr);
}

void TCanvas::FillRect(const TRect& rect, TColor color) {
  if (!target_.Surface()) return;
  cairo_t* cr = cairo_create(target_.Surface());
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
  cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
  cairo_fill(cr);
  cairo_destroy(cr);
}

void TCanvas::Clear() {
  if (!target_.Surface()) return;
  cairo_t* cr = cairo_create(target_.Surface());
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_destroy(cr);
}

TBitmap::TBitmap(TPixelFormat format) : format_(format) {}

TBitmap::~TBitmap() {
  if (surface_) cairo_surface_destroy(surface_);
}

void TBitmap::Assign(const TBitmap& other) {
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = nullptr;
  width_ = height_ = 0;
  Rebuild(other.format_, other.width_, other.height_);
  canvas_.CopyRect({0, 0, width_, height_}, other, {0, 0, width_, height_});
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format != format_) Rebuild(format, width_, height_);
}

void TBitmap::SetSize(int width, int height) {
  if (width != width_ || height != height_) Rebuild(format_, std::max(width, 0), std::max(height, 0));
}

void TBitmap::Rebuild(TPixelFormat format, int width, int height) {
  cairo_surface_t* old = surface_;
  surface_ = nullptr;
  if (width > 0 && height > 0) {
    surface_ = cairo_image_surface_create(format == pf32bit ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
    if (old) {
      cairo_t* cr = cairo_create(surface_);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, old, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
    }
  }
  if (old) cairo_surface_destroy(old);
  format_ = format;
  width_ = width;
  height_ = height;
}

TRgba TBitmap::Pixel(int x, int y) const {
  cairo_surface_flush(surface_);
  const uint32_t v = *PixelAddress(surface_, x, y);
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v),
          format_ == pf32bit ? static_cast<uint8_t>(v >> 24) : uint8_t{255}};
}

void TBitmap::SetPixel(int x, int y, TRgba value) {
  cairo_surface_flush(surface_);
  *PixelAddress(surface_, x, y) = static_cast<uint32_t>(format_ == pf32bit ? value.a : 255) << 24 |
                                  static_cast<uint32_t>(value.r) << 16 | value.g << 8 | value.b;
  cairo_surface_mark_dirty(surface_);
}

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::Assign(const TPicture* other) {
  if (!other || other->Empty()) return Clear();
  if (other->png_) return Assign(*other->png_);
  Assign(*other->bitmap_);
}

void TPicture::Assign(const TPngImage& image) {
  // The same image again is no change: an animation timer that shows the
  // picture it already shows costs no repaint.
  if (png_ && *png_ == image) return;
  bitmap_.reset();
  png_ = std::make_unique<TPngImage>(image);
  Changed();
}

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

void TPicture::Changed() {
  if (OnChange) OnChange();
}
