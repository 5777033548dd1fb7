#include "Units/Imgbtn.h"

void TImgBtn::SetEnabled(bool value) {
  state_ = value ? ibsUp : ibsDisabled;
  Invalidate();
  TGraphicControl::SetEnabled(value);
  enabledCopy_ = value;
}
