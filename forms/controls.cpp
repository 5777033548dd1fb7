#include "forms/controls.h"

void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Invalidate();
}

void TControl::SetVisible(bool value) {
  visible_ = value;
  Invalidate();
}

void TControl::SetEnabled(bool value) {
  enabled_ = value;
  Invalidate();
}

void TControl::Invalidate() {
  if (OnInvalidate) OnInvalidate(*this);
}

void TLabel::SetCaption(const std::u16string& text) {
  caption_ = text;
  Invalidate();
}
