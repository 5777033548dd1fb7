// TImgBtn: the skinned push button. It shows one of four pictures by its
// state (up, pointer over, pressed, disabled); a picture may be a frame strip,
// FramesCount frames stacked vertically with the frames after the first
// stored as XOR differences, which the button cuts into frames and cycles on
// its own timer. Main thread only: the timer ticks on the main loop.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "forms/controls.h"
#include "forms/timer.h"

enum TImgBtnState { ibsDisabled = 0, ibsDown = 1, ibsOver = 2, ibsUp = 3 };

using TFrameSet = std::vector<std::unique_ptr<TPicture>>;

class TImgBtn : public TImage {
 public:
  TImgBtn();
  ~TImgBtn() override;

  // The stored still pictures. Content copied in directly (as the form's
  // stored pictures are) is cut into frames at the next tick that finds the
  // frames not ready; the setters copy and cut at once.
  TPicture& OverPict() { return overPict_; }
  TPicture& DownPict() { return downPict_; }
  TPicture& UpPict() { return upPict_; }
  TPicture& DisPict() { return disPict_; }
  void SetOverPict(const TPicture& picture);
  void SetDownPict(const TPicture& picture);
  void SetUpPict(const TPicture& picture);
  void SetDisPict(const TPicture& picture);

  const TFrameSet& OverFrames() const { return overFrames_; }
  const TFrameSet& DownFrames() const { return downFrames_; }
  const TFrameSet& UpFrames() const { return upFrames_; }
  const TFrameSet& DisFrames() const { return disFrames_; }

  uint32_t FramesCount() const { return framesCount_; }
  // 0 keeps the frames and stores 1; any other count has them cut again.
  void SetFramesCount(uint32_t value);
  uint32_t FrameIndex() const { return frameIndex_; }
  bool FramesReady() const { return framesReady_; }
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t milliseconds);
  const TTimer& Timer() const { return timer_; }

  bool Pressed() const { return pressed_; }
  bool EnabledCopy() const { return enabledCopy_; }
  TImgBtnState State() const { return state_; }
  // Shows the still up or disabled picture at once; frames follow at the next tick.
  void SetEnabled(bool value) override;

  // Cuts picture P into frame set V: nothing when P has the control's size or
  // is no PNG; a message box when a PNG fits neither the control nor a strip.
  void preprocess(const TPicture* picture, TFrameSet& frames);

  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  // The button's own pointer handlers and the timer's tick.
  void OnMouseEnter(TControl& sender);
  void OnMouseLeave(TControl& sender);
  void OnTimer();

  // The picture a state shows now: its frame FrameIndex when it has frames,
  // else its still picture; null for a state outside the four.
  const TPicture* PictureOf(TImgBtnState state) const;

 private:
  void Show(TImgBtnState state);

  TPicture overPict_, downPict_, upPict_, disPict_;
  bool pressed_ = false;
  bool enabledCopy_ = true;
  bool framesReady_ = false;
  uint32_t framesCount_ = 1;
  uint32_t frameIndex_ = 0;
  uint32_t interval_ = 1000;
  TFrameSet overFrames_, downFrames_, upFrames_, disFrames_;
  TImgBtnState state_ = ibsUp;
  // Last, so it stops before the pictures go.
  TTimer timer_;
};
