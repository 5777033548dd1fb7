// TFormInput: the mouse as a form's controls hear it, the same on every
// host. A host turns its window system's events into Press, Release, Move
// and Leave; this decides which control hears each and asks the host's
// window (TPointerWindow) for what only the window system can do. Main
// thread only.
#pragma once

#include "platform/win32.h"  // first: takes back windows.h names that are ours

#include <cstdint>
#include <vector>

#include "forms/controls.h"

// Answers of a hit test, as the window system knows them.
enum THitTest { HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2 };

// A button pressed or released.
struct TButtonEvent {
  TMouseButton button = mbLeft;  // as the controls hear it
  // The host's own number of the button. A mouse may have more buttons than
  // the controls tell apart: each is held and released on its own.
  unsigned id = 0;
  TShiftState shift = 0;
  int x = 0, y = 0;              // in the form's client pixels
  int screenX = 0, screenY = 0;  // the same point on the screen, for the hit test
  uint32_t time = 0;             // the window system's time of the event, for a window drag
};

// What the input asks of the window it serves.
class TPointerWindow {
 public:
  virtual ~TPointerWindow() = default;
  // The form's answer for a press at a point of the screen (TForm::WMNCHitTest).
  virtual THitTest HitTest(int screenX, int screenY) = 0;
  // A press on a drag area: the window follows the pointer while the
  // button is held.
  virtual void DragWindow(const TButtonEvent& press) = 0;
  // A control was pressed: the window keeps the pointer's events, outside
  // it too, until ReleasePointer.
  virtual void CapturePointer() = 0;
  virtual void ReleasePointer() = 0;
};

class TFormInput {
 public:
  // The controls in child order (later ones win the hit test) and the
  // window; both outlive the input.
  TFormInput(const std::vector<TControl*>& controls, TPointerWindow& window);
  TFormInput(const TFormInput&) = delete;
  TFormInput& operator=(const TFormInput&) = delete;

  // A button went down; `othersHeld` when the window system says another
  // button was down already.
  void Press(const TButtonEvent& press, bool othersHeld);
  void Release(const TButtonEvent& release);
  // The pointer moved inside the window, or left it.
  void Move(int x, int y);
  void Leave();
  // A control leaves the form: it hears nothing more.
  void Forget(const TControl& control);

  // The topmost visible control at a point of the client area (enabled
  // ones only, when asked), or null.
  TControl* ControlAt(int x, int y, bool enabledOnly) const;

 private:
  const std::vector<TControl*>& controls_;
  TPointerWindow& window_;
  TControl* captured_ = nullptr;  // pressed control: it gets the releases
  unsigned heldButtons_ = 0;      // the buttons held since it was pressed, by bit of their id
  TControl* hovered_ = nullptr;
};
