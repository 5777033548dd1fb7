// The form's children, the same on every platform: their order and what
// each change repaints. Composing and the mouse have files of their own
// (form_compose.cpp, form_input.cpp); putting pixels on the screen is the
// host's.
#include "forms/host/form.h"

#include <algorithm>

void TForm::SetColor(TColor color) {
  color_ = color;
  Invalidate();
}

void TForm::InsertControl(TControl& control) {
  controls_.push_back(&control);
  control.OnInvalidate = [this](TControl& c) { ControlChanged(c); };
  dirty_.insert(&control);
  ControlChanged(control);
}

void TForm::RemoveControl(TControl& control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), &control), controls_.end());
  control.OnInvalidate = nullptr;
  dirty_.erase(&control);
  shownBounds_.erase(&control);
  input_.Forget(control);
  InvalidateArea(control.BoundsRect());
}

void TForm::SendToBack(TControl& control) {
  auto it = std::find(controls_.begin(), controls_.end(), &control);
  if (it == controls_.end()) return;
  controls_.erase(it);
  controls_.insert(controls_.begin(), &control);
  Invalidate();
}

void TForm::ControlChanged(TControl& control) {
  dirty_.insert(&control);
  // The control's rectangle, and its old one when it moved or was resized.
  const TRect now = control.BoundsRect();
  auto [shown, first] = shownBounds_.try_emplace(&control, now);
  if (!first && !(shown->second == now)) InvalidateArea(shown->second);
  shown->second = now;
  InvalidateArea(now);
}
