// TImgBtn: the skinned push button. Enabling or disabling it changes the
// picture it shows.
#pragma once

#include "forms/controls.h"

enum TImgBtnState { ibsDisabled = 0, ibsDown = 1, ibsOver = 2, ibsUp = 3 };

class TImgBtn : public TGraphicControl {
 public:
  bool EnabledCopy() const { return enabledCopy_; }
  TImgBtnState State() const { return state_; }
  void SetEnabled(bool value) override;

 private:
  bool enabledCopy_ = true;
  TImgBtnState state_ = ibsUp;
};
