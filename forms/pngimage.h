// TPngImage: a PNG picture held as 8-bit RGBA with exact colour and alpha
// bytes, so images survive a load and save unchanged and the image button can
// XOR colour bytes of frame strips. Decoding and encoding go through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// How the image's alpha is to be understood: none (every pixel opaque), bit
// (a transparent colour or a palette of fully on and off entries), partial
// (an alpha channel or palette entries between 0 and 255).
enum TPngTransparencyMode { ptmNone, ptmBit, ptmPartial };

struct TRgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const TRgba&) const = default;
};

class TPngImage {
 public:
  TPngImage() = default;
  TPngImage(int width, int height, TPngTransparencyMode mode = ptmPartial);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  TPngTransparencyMode TransparencyMode() const { return mode_; }

  // Decodes one PNG stream starting at `position` in `data`; reads up to the
  // end chunk and no further, and moves `position` just past it. Raises
  // Exception with libpng's message for anything that is not a valid PNG or
  // would need bytes beyond `data`.
  void LoadFromBuffer(std::span<const uint8_t> data, std::size_t& position);
  void LoadFromFile(const std::string& nativePath);
  // Encodes as RGB when nothing is transparent, RGBA otherwise.
  std::string SaveToString() const;
  void SaveToFile(const std::string& nativePath) const;

  // A copy of the top-left `width` x `height` pixels (clamped to the image).
  TPngImage Cropped(int width, int height) const;
  // Drops the alpha channel; the colour bytes stay as stored.
  void RemoveTransparency();

  TRgba Pixel(int x, int y) const;
  void SetPixel(int x, int y, TRgba value);
  // Row y as width x 4 bytes: red, green, blue, alpha.
  uint8_t* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_ * 4; }
  const uint8_t* Row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * width_ * 4; }

  bool operator==(const TPngImage&) const = default;

 private:
  int width_ = 0, height_ = 0;
  TPngTransparencyMode mode_ = ptmNone;
  std::vector<uint8_t> pixels_;
};
