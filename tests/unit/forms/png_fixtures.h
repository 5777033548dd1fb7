// Small PNG streams of every colour type, written with libpng directly so the
// decoder is checked against files it did not write itself.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

struct PngFixture {
  int colorType;
  int width, height;
  std::vector<uint8_t> samples;        // rows packed, as the colour type stores them
  std::vector<png_color> palette;      // for palette images
  std::vector<uint8_t> paletteAlpha;   // tRNS of a palette image
  bool grayOrRgbKey = false;           // tRNS colour key: sample value 0
};

inline void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

inline std::string EncodeFixture(const PngFixture& f) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendBytes, nullptr);
  png_set_IHDR(png, info, f.width, f.height, 8, f.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!f.palette.empty()) png_set_PLTE(png, info, f.palette.data(), static_cast<int>(f.palette.size()));
  if (!f.paletteAlpha.empty())
    png_set_tRNS(png, info, f.paletteAlpha.data(), static_cast<int>(f.paletteAlpha.size()), nullptr);
  png_color_16 key{};
  if (f.grayOrRgbKey) png_set_tRNS(png, info, nullptr, 0, &key);
  png_write_info(png, info);
  const std::size_t stride = f.samples.size() / f.height;
  for (int y = 0; y < f.height; ++y) png_write_row(png, const_cast<uint8_t*>(f.samples.data()) + y * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}
