// The frame-strip cutter of the image button: a picture of any size against
// a control of any size and any frame count. The input's first bytes choose
// the sizes and the count; the rest fills the strip's pixels (or, with the
// top bit of the first byte, is decoded as a PNG stream).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/exceptions.h"
#include "tests/fuzz/fuzz_support.h"
#include "Units/Imgbtn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  SilenceMessageBoxes();
  if (size < 9) return 0;
  const bool decode = data[0] & 0x80;
  const int controlWidth = data[0] & 0x3f, controlHeight = data[1] & 0x3f;
  uint32_t framesCount;
  std::memcpy(&framesCount, data + 2, 4);
  const int stripWidth = data[6] & 0x3f, stripHeight = data[7] | ((data[8] & 0x03) << 8);
  data += 9;
  size -= 9;

  TPngImage strip;
  if (decode) {
    std::size_t position = 0;
    try {
      strip.LoadFromBuffer({data, size}, position);
    } catch (const Exception&) {
      return 0;
    }
    if (static_cast<int64_t>(strip.Width()) * strip.Height() > 1 << 20) return 0;  // a skin's pictures are small
  } else {
    strip = TPngImage(stripWidth, stripHeight);
    for (int r = 0; r < stripHeight && stripWidth > 0 && size > 0; ++r)
      std::memcpy(strip.Row(r), data, std::min<std::size_t>(size, static_cast<std::size_t>(stripWidth) * 4));
  }

  TImgBtn button;
  button.SetSize(controlWidth, controlHeight);
  button.SetFramesCount(framesCount);
  TPicture picture;
  picture.Assign(strip);
  TFrameSet frames;
  button.preprocess(&picture, frames);
  for (const auto& frame : frames) {
    FUZZ_CHECK(frame->Width() == controlWidth);
    FUZZ_CHECK(frame->Height() == controlHeight);
  }
  return 0;
}
