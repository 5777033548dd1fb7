// The input routing of every form host: the pressed control keeps the
// mouse while a button it took is held, the hover follows the pointer, and
// the form's hit test decides what a fresh press is.
#include "forms/host/form_input.h"

namespace {

// Numbers past a word's bits hold nothing of their own.
unsigned HeldBit(unsigned id) { return id < 32 ? 1u << id : 0u; }

void MouseDown(TControl& control, const TButtonEvent& press) {
  control.MouseDown(press.button, press.shift, press.x - control.Left(), press.y - control.Top());
}

}  // namespace

TFormInput::TFormInput(const std::vector<TControl*>& controls, TPointerWindow& window)
    : controls_(controls), window_(window) {}

void TFormInput::Press(const TButtonEvent& press, bool othersHeld) {
  // While a button is held the pressed control keeps the mouse: a further
  // button goes to it, and it hears every release, as a captured window
  // does. A press with no other button held starts afresh, should a release
  // have been lost.
  if (!othersHeld) captured_ = nullptr;
  if (TControl* control = captured_) {
    heldButtons_ |= HeldBit(press.id);
    MouseDown(*control, press);
    return;
  }
  switch (window_.HitTest(press.screenX, press.screenY)) {
    case HTNOWHERE:
      return;
    case HTCAPTION:
      window_.DragWindow(press);
      return;
    case HTCLIENT:
      break;
  }
  if (TControl* control = ControlAt(press.x, press.y, true)) {
    captured_ = control;
    heldButtons_ = HeldBit(press.id);
    window_.CapturePointer();
    MouseDown(*control, press);
  }
}

void TFormInput::Release(const TButtonEvent& release) {
  TControl* control = captured_;
  if (!control) return;
  heldButtons_ &= ~HeldBit(release.id);
  // The pointer is let go before the control hears the release: what the
  // release starts (a dialog, say) gets the mouse.
  if (heldButtons_ == 0) {
    captured_ = nullptr;
    window_.ReleasePointer();
  }
  control->MouseUp(release.button, release.shift, release.x - control->Left(), release.y - control->Top());
}

void TFormInput::Move(int x, int y) {
  TControl* under = ControlAt(x, y, false);
  if (under == hovered_) return;
  if (hovered_) hovered_->MouseLeave();
  hovered_ = under;
  if (under) under->MouseEnter();
}

void TFormInput::Leave() {
  // While a control is pressed the window still gets the pointer's moves:
  // the hover follows those instead.
  if (!hovered_ || captured_) return;
  TControl* exited = hovered_;
  hovered_ = nullptr;
  exited->MouseLeave();
}

void TFormInput::Forget(const TControl& control) {
  if (captured_ == &control) captured_ = nullptr;
  if (hovered_ == &control) hovered_ = nullptr;
}

TControl* TFormInput::ControlAt(int x, int y, bool enabledOnly) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (!c->Visible() || (enabledOnly && !c->Enabled())) continue;
    if (x >= c->Left() && y >= c->Top() && x < c->Left() + c->Width() && y < c->Top() + c->Height()) return c;
  }
  return nullptr;
}
