// TDib: a top-down 32-bit DIB section selected into a memory device
// context, the Win32 form host's pictures. Its rows are those of our 32-bit
// bitmaps (0xAARRGGBB words), so pixels go in and out with plain copies.
#pragma once

#include "platform/win32.h"

#include <cstdint>

struct TDib {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  uint32_t* bits = nullptr;
  int width = 0, height = 0;

  TDib() = default;
  TDib(const TDib&) = delete;
  TDib& operator=(const TDib&) = delete;
  ~TDib() { Release(); }

  [[nodiscard]] bool Create(int w, int h) {
    Release();
    if (w <= 0 || h <= 0) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down rows, as our bitmaps
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc = CreateCompatibleDC(nullptr);
    void* memory = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
    if (!dc || !bitmap || !memory) {
      Release();
      return false;
    }
    previous = SelectObject(dc, bitmap);
    bits = static_cast<uint32_t*>(memory);
    width = w, height = h;
    return true;
  }

  void Release() {
    if (dc && previous) SelectObject(dc, previous);
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    dc = nullptr, bitmap = nullptr, previous = nullptr, bits = nullptr, width = 0, height = 0;
  }
};

