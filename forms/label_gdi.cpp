// TLabel's painting with GDI text. GDI draws no alpha, so the caption is
// drawn white on black into a DIB: each pixel's green byte is the text's
// coverage there, which lays the font colour over the label's pixels.
#include <windows.h>

#include "forms/controls.h"

void TLabel::Paint() {
  PaintBackground();
  TBitmap& target = PaintSurface();
  if (caption_.empty() || target.Empty()) return;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = target.Width();
  info.bmiHeader.biHeight = -target.Height();  // top-down rows, as the bitmap's
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dc || !dib || !bits) {
    if (dib) DeleteObject(dib);
    if (dc) DeleteDC(dc);
    return;
  }
  HGDIOBJ oldBitmap = SelectObject(dc, dib);
  const std::wstring face(FontName.begin(), FontName.end());
  // A negative height is the character height, as the control's own.
  HFONT font = CreateFontW(FontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, face.c_str());
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  RECT rect{0, 0, target.Width(), target.Height()};
  const UINT align = Alignment == taRightJustify ? DT_RIGHT : Alignment == taCenter ? DT_CENTER : DT_LEFT;
  // Left-to-right reading order: an Arabic word is shaped and ordered right
  // to left inside a line that still starts at the left.
  const std::wstring text(caption_.begin(), caption_.end());
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, align | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
  GdiFlush();

  const uint32_t red = FontColor & 0xFF, green = FontColor >> 8 & 0xFF, blue = FontColor >> 16 & 0xFF;
  const auto* coverage = static_cast<const uint32_t*>(bits);
  for (int y = 0; y < target.Height(); ++y) {
    uint32_t* row = target.Row(y);
    for (int x = 0; x < target.Width(); ++x) {
      const uint32_t alpha = coverage[static_cast<std::size_t>(y) * target.Width() + x] >> 8 & 0xFF;
      if (alpha == 0) continue;
      const uint32_t source = alpha << 24 | (red * alpha + 127) / 255 << 16 | (green * alpha + 127) / 255 << 8 |
                              (blue * alpha + 127) / 255;
      row[x] = PremultipliedOver(source, row[x]);
    }
  }
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(font);
  DeleteObject(dib);
  DeleteDC(dc);
}
