#include "Units/Imgbtn.h"

#include "platform/messagebox.h"
#include "platform/strings.h"

TImgBtn::TImgBtn() {
  TControl::OnMouseEnter = [this](TControl& sender) { OnMouseEnter(sender); };
  TControl::OnMouseLeave = [this](TControl& sender) { OnMouseLeave(sender); };
  // The timer keeps its own default interval; SetInterval is not called here.
  timer_.OnTimer = [this] { OnTimer(); };
  timer_.SetEnabled(true);
}

TImgBtn::~TImgBtn() { timer_.SetEnabled(false); }

void TImgBtn::SetOverPict(const TPicture& picture) {
  overPict_.Assign(&picture);
  preprocess(&picture, overFrames_);
}

void TImgBtn::SetDownPict(const TPicture& picture) {
  downPict_.Assign(&picture);
  preprocess(&picture, downFrames_);
}

void TImgBtn::SetUpPict(const TPicture& picture) {
  upPict_.Assign(&picture);
  preprocess(&picture, upFrames_);
}

void TImgBtn::SetDisPict(const TPicture& picture) {
  disPict_.Assign(&picture);
  preprocess(&picture, disFrames_);
}

void TImgBtn::SetFramesCount(uint32_t value) {
  frameIndex_ = 0;
  if (value == 0) {
    framesCount_ = 1;
    return;
  }
  framesCount_ = value;
  framesReady_ = false;
}

void TImgBtn::SetInterval(uint32_t milliseconds) {
  interval_ = milliseconds;
  timer_.SetInterval(milliseconds);
}

void TImgBtn::SetEnabled(bool value) {
  Picture().Assign(value ? &upPict_ : &disPict_);
  state_ = value ? ibsUp : ibsDisabled;
  Invalidate();
  TImage::SetEnabled(value);
  enabledCopy_ = value;
}

void TImgBtn::preprocess(const TPicture* picture, TFrameSet& frames) {
  frames.clear();
  if (!picture) return;
  const int w = Width(), h = Height();
  if (picture->Width() == w && picture->Height() == h) return;
  const TPngImage* strip = picture->Png();
  if (!strip) return;

  const uint32_t stripHeight = framesCount_ * static_cast<uint32_t>(h);  // 32-bit, as the strip format counts
  // The strip must really hold every frame: a count whose 32-bit product
  // wraps round to the picture's height would send the cut past its rows.
  const uint64_t fullHeight = uint64_t{framesCount_} * static_cast<uint32_t>(h);
  if (strip->Width() != w || static_cast<uint64_t>(static_cast<uint32_t>(strip->Height())) != fullHeight) {
    MessageBox(u"Wymiarowości się nie zgadzają w \"" + Name + u"\".",
               IntToStr(strip->Width()) + u"x" + IntToStr(strip->Height()) + u"; " + IntToStr(w) + u"x" +
                   IntToStr(stripHeight),
               MB_OK);
    return;
  }
  TPngImage frame = strip->Cropped(w, h);
  frames.push_back(std::make_unique<TPicture>());
  frames.back()->Assign(frame);
  // Block i holds the XOR of frame i and frame i - 1 in the colour bytes;
  // every frame keeps block 0's alpha.
  for (uint32_t i = 1; i < framesCount_; ++i) {
    for (int r = 0; r < h; ++r) {
      uint8_t* out = frame.Row(r);
      const uint8_t* delta = strip->Row(static_cast<int>(i) * h + r);
      for (int c = 0; c < w * 4; c += 4) {
        out[c] ^= delta[c];
        out[c + 1] ^= delta[c + 1];
        out[c + 2] ^= delta[c + 2];
      }
    }
    frames.push_back(std::make_unique<TPicture>());
    frames.back()->Assign(frame);
  }
}

const TPicture* TImgBtn::PictureOf(TImgBtnState state) const {
  const TPicture* still = nullptr;
  const TFrameSet* frames = nullptr;
  switch (state) {
    case ibsDisabled: still = &disPict_, frames = &disFrames_; break;
    case ibsDown: still = &downPict_, frames = &downFrames_; break;
    case ibsOver: still = &overPict_, frames = &overFrames_; break;
    case ibsUp: still = &upPict_, frames = &upFrames_; break;
    default: return nullptr;
  }
  // A set cut before FramesCount grew can be shorter than the index: then
  // the still picture stands in until the next cut.
  if (frameIndex_ < frames->size()) return (*frames)[frameIndex_].get();
  return still;
}

void TImgBtn::Show(TImgBtnState state) {
  if (const TPicture* picture = PictureOf(state)) Picture().Assign(picture);
}

void TImgBtn::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft && enabledCopy_) {
    Show(ibsDown);
    pressed_ = true;
    state_ = ibsDown;
  }
  TImage::MouseDown(button, shift, x, y);
}

void TImgBtn::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft && Enabled()) {
    Show(ibsUp);
    state_ = ibsUp;
  }
  pressed_ = false;
  TImage::MouseUp(button, shift, x, y);
}

void TImgBtn::OnMouseEnter(TControl&) {
  if (!Enabled() || pressed_) return;
  Show(ibsOver);
  state_ = ibsOver;
}

void TImgBtn::OnMouseLeave(TControl&) {
  if (!Enabled() || pressed_) return;
  Show(ibsUp);
  state_ = ibsUp;
}

void TImgBtn::OnTimer() {
  if (!framesReady_) {
    framesReady_ = true;
    // A still frame strip that SetEnabled showed makes the button as tall as
    // the strip (AutoSize) until a frame is shown; the cuts measure against
    // the button's size, so its state's frame comes first.
    Show(state_);
    preprocess(&overPict_, overFrames_);
    preprocess(&downPict_, downFrames_);
    preprocess(&upPict_, upFrames_);
    preprocess(&disPict_, disFrames_);
  }
  Show(state_);
  frameIndex_ = (frameIndex_ + 1) % framesCount_;
}
