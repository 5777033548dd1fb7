// The mouse as every form host routes it: which control hears each press,
// release and move, and what the window is asked for (hit test, drag,
// holding the pointer). Headless: a recording window stands in for the
// host's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "forms/host/form_input.h"

namespace {

using Log = std::vector<std::string>;

// Records what the input asks of the window, answering hit tests as told.
class RecordingWindow final : public TPointerWindow {
 public:
  // The log is kept by reference and shared with the controls' handlers, so one list shows the
  // order of window requests and control events together. It must outlive the window.
  explicit RecordingWindow(Log& log) : log_(log) {}
  // Run sets this before each press, so a step can choose how its own hit test is answered.
  THitTest answer = HTCLIENT;

  THitTest HitTest(int screenX, int screenY) override {
    log_.push_back("hit test " + std::to_string(screenX) + "," + std::to_string(screenY));
    return answer;
  }
  // The id and time are logged to show that the window gets the press event itself, with the
  // host's button number and not just the control's button.
  void DragWindow(const TButtonEvent& press) override {
    log_.push_back("drag " + std::to_string(press.id) + " at " + std::to_string(press.time));
  }
  void CapturePointer() override { log_.push_back("capture"); }
  void ReleasePointer() override { log_.push_back("release capture"); }

 private:
  Log& log_;
};

const char* ButtonName(TMouseButton button) {
  return button == mbLeft ? "left" : button == mbRight ? "right" : "middle";
}

// One step of a case: a press, a release, a move or a leave, in client
// pixels. The host's button number and the hit test's answer go with it.
struct Step {
  // kRemove is no pointer event: it takes a control out of the form between two events.
  enum Kind { kPress, kRelease, kMove, kLeave, kRemove } kind;
  unsigned id = 1;  // the host's button number: 1 left, 2 middle, 3 right, more map to left
  int x = 0, y = 0;
  // Whether the host reports another button already held at this press. False makes the press a
  // fresh one, which is hit-tested.
  bool othersHeld = false;
  THitTest answer = HTCLIENT;
  const char* control = "";  // kRemove: which control leaves the form
};

Step Press(unsigned id, int x, int y, bool othersHeld = false, THitTest answer = HTCLIENT) {
  return {Step::kPress, id, x, y, othersHeld, answer};
}
Step Release(unsigned id, int x, int y) { return {Step::kRelease, id, x, y}; }
Step Move(int x, int y) { return {Step::kMove, 0, x, y}; }
Step Leave() { return {Step::kLeave}; }
Step Remove(const char* control) { return {Step::kRemove, 0, 0, 0, false, HTCLIENT, control}; }

// Several ids give mbLeft, for example 1, 8 and 40, so the button a control hears cannot tell
// which host button is held; the id can.
TMouseButton ButtonOf(unsigned id) { return id == 2 ? mbMiddle : id == 3 ? mbRight : mbLeft; }

// The form of every case, in child order: "back" spans the others' row, so
// "a" and "b" win over it; "off" is disabled and "hidden" is not visible,
// both at x 60..70.
struct Form {
  // The order of these calls is the child order that decides which control wins where they
  // overlap: "back" must come first, or it would cover the others.
  explicit Form(Log& log) : window(log) {
    Add(log, "back", 0, 0, 100, 10);
    Add(log, "a", 0, 0, 10, 10);
    Add(log, "b", 20, 0, 10, 10);
    Add(log, "off", 60, 0, 10, 10).SetEnabled(false);
    Add(log, "hidden", 60, 0, 10, 10).SetVisible(false);
  }

  // Makes a control whose handlers write its name and what it heard to the log. The name is
  // captured by value because the argument may be a temporary that is gone when a handler runs;
  // the log is captured by reference. The returned reference lets the constructor disable or hide
  // the control.
  TControl& Add(Log& log, const std::string& name, int left, int top, int width, int height) {
    auto control = std::make_unique<TControl>();
    control->SetBounds(left, top, width, height);
    control->OnMouseDown = [&log, name](TControl&, TMouseButton button, TShiftState, int x, int y) {
      log.push_back(name + " down " + ButtonName(button) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    control->OnMouseUp = [&log, name](TControl&, TMouseButton button, TShiftState, int x, int y) {
      log.push_back(name + " up " + ButtonName(button) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    control->OnClick = [&log, name](TControl&) { log.push_back(name + " click"); };
    control->OnMouseEnter = [&log, name](TControl&) { log.push_back(name + " enter"); };
    control->OnMouseLeave = [&log, name](TControl&) { log.push_back(name + " leave"); };
    names.push_back(name);
    controls.push_back(control.get());
    // Moving the unique_ptr leaves the control where it is, so the raw pointer stored just before
    // stays valid.
    owned.push_back(std::move(control));
    return *owned.back();
  }

  // Takes the control out of the form but leaves it alive in owned until the form ends. An event
  // still sent to it would therefore show up in the log as a wrong entry, and not touch freed
  // memory.
  void Remove(const std::string& name) {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) {
        // The input is told first, while the control is still in the list, so that it drops a
        // press or hover it holds on it.
        input.Forget(*controls[k]);
        // Both lists lose the same index, as controls[k] and names[k] have to stay a pair; owned
        // is not kept in step.
        controls.erase(controls.begin() + static_cast<std::ptrdiff_t>(k));
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(k));
        // Erasing has shifted the later entries, so the loop must not go on with this k.
        return;
      }
  }

  RecordingWindow window;
  std::vector<std::unique_ptr<TControl>> owned;
  std::vector<TControl*> controls;
  std::vector<std::string> names;
  // Built while controls is still empty, since member initialisers run before the constructor's
  // body: the input has to see the controls added to and removed from this same vector later.
  // Declared last, so the list and the window exist before it and outlast it.
  TFormInput input{controls, window};
};

// Plays the steps through the form's input. Each step fills a whole button event, though only
// presses and releases use it; moves pass just the client position and a leave passes nothing.
void Run(Form& form, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    TButtonEvent event;
    event.button = ButtonOf(step.id);
    event.id = step.id;
    event.x = step.x, event.y = step.y;
    // The form's window stands at (100, 200) on the screen.
    event.screenX = step.x + 100, event.screenY = step.y + 200;
    // One fixed time for every event, which is why the expected drags end in "at 7".
    event.time = 7;
    switch (step.kind) {
      case Step::kPress:
        form.window.answer = step.answer;
        form.input.Press(event, step.othersHeld);
        break;
      case Step::kRelease:
        form.input.Release(event);
        break;
      case Step::kMove:
        form.input.Move(step.x, step.y);
        break;
      case Step::kLeave:
        form.input.Leave();
        break;
      case Step::kRemove:
        form.Remove(step.control);
        break;
    }
  }
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  // The whole log in order: a missing, extra or misplaced entry fails the case.
  Log expected;
};

// Each case gets its own log and form, so a held button or a hover does not reach the next one.
// The log is declared first because the form's window and handlers refer to it.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Log log;
    Form form(log);
    Run(form, c.steps);
    EXPECT_EQ(log, c.expected) << c.name;
  }
}

// Hit tests use screen coordinates and controls their own: a press at client (25, 6) is tested at
// (125, 206), and "b", whose left edge is 20, hears (5, 6). The release goes to the pressed
// control wherever it happens, so (40, -3) reaches "a" unchanged. A click follows only a left
// release inside that control, and comes after its mouse up.
TEST(FormInput, PressAndReleaseGoToThePressedControl) {
  Check({
      {"a click: the control is captured, released before it hears the release",
       {Press(1, 2, 3), Release(1, 4, 5)},
       {"hit test 102,203", "capture", "a down left 2,3", "release capture", "a up left 4,5", "a click"}},
      {"control coordinates", {Press(1, 25, 6), Release(1, 29, 9)},
       {"hit test 125,206", "capture", "b down left 5,6", "release capture", "b up left 9,9", "b click"}},
      {"the later child wins: b over back", {Press(3, 21, 1), Release(3, 21, 1)},
       {"hit test 121,201", "capture", "b down right 1,1", "release capture", "b up right 1,1"}},
      {"between a and b: back", {Press(2, 15, 0), Release(2, 15, 0)},
       {"hit test 115,200", "capture", "back down middle 15,0", "release capture", "back up middle 15,0"}},
      {"disabled and hidden controls take no press: the one under them does",
       {Press(1, 65, 5), Release(1, 66, 5)},
       {"hit test 165,205", "capture", "back down left 65,5", "release capture", "back up left 66,5",
        "back click"}},
      {"outside every control: nothing hears it", {Press(1, 150, 50), Release(1, 150, 50)},
       {"hit test 250,250"}},
      {"released outside: the pressed control hears it, without a click",
       {Press(1, 2, 2), Release(1, 40, -3)},
       {"hit test 102,202", "capture", "a down left 2,2", "release capture", "a up left 40,-3"}},
      {"a release with nothing pressed goes nowhere", {Release(1, 2, 2)}, {}},
  });
}

// Only HTCLIENT leads to a capture and a control here. After a caption or nowhere answer nothing
// is pressed, so the release that follows logs nothing. In the last case the HTCAPTION answer is a
// trap: were the second press hit-tested, a hit test and a drag would appear.
TEST(FormInput, HitTestAnswersDecideAFreshPress) {
  Check({
      {"a caption answer drags the window; no control hears the press",
       {Press(1, 2, 2, false, HTCAPTION), Release(1, 2, 2)},
       {"hit test 102,202", "drag 1 at 7"}},
      {"a caption answer hands the window its button",
       {Press(3, 2, 2, false, HTCAPTION)},
       {"hit test 102,202", "drag 3 at 7"}},
      {"a nowhere answer drops the press", {Press(1, 2, 2, false, HTNOWHERE), Release(1, 2, 2)},
       {"hit test 102,202"}},
      {"a button added while one is held is not hit-tested: it goes to the pressed control",
       {Press(1, 2, 2), Press(3, 25, 5, true, HTCAPTION)},
       {"hit test 102,202", "capture", "a down left 2,2", "a down right 25,5"}},
  });
}

// Holds are counted by host id, and the capture ends when the last one is gone. With 8 and 1 down,
// releasing 8 leaves 1 held, so the capture stays although the control has heard a left release
// and clicked; releasing 1 then ends it without a second click. A fresh press forgets older holds:
// in the second case "a" gets no release, and one release is enough to free "b".
TEST(FormInput, HeldButtonsKeepThePressedControl) {
  Check({
      {"the capture ends with the last release",
       {Press(1, 2, 2), Press(3, 25, 5, true), Release(1, 25, 5), Release(3, 26, 5)},
       {"hit test 102,202", "capture", "a down left 2,2", "a down right 25,5", "a up left 25,5",
        "release capture", "a up right 26,5"}},
      {"a press with no other button held starts afresh, should a release have been lost",
       {Press(1, 2, 2), Press(1, 25, 5, false), Release(1, 25, 5)},
       {"hit test 102,202", "capture", "a down left 2,2", "hit test 125,205", "capture", "b down left 5,5",
        "release capture", "b up left 5,5", "b click"}},
      {"two host buttons the controls both hear as left are held apart",
       {Press(8, 2, 2), Press(1, 2, 2, true), Release(8, 2, 2), Release(1, 3, 3)},
       {"hit test 102,202", "capture", "a down left 2,2", "a down left 2,2", "a up left 2,2", "a click",
        "release capture", "a up left 3,3"}},
      {"a release of a button never pressed keeps the capture",
       {Press(1, 2, 2), Release(3, 2, 2), Release(1, 2, 2)},
       {"hit test 102,202", "capture", "a down left 2,2", "a up right 2,2", "release capture", "a up left 2,2",
        "a click"}},
      {"a button numbered past 32 holds nothing of its own: its release ends the capture",
       {Press(40, 2, 2), Release(40, 2, 2)},
       {"hit test 102,202", "capture", "a down left 2,2", "release capture", "a up left 2,2", "a click"}},
  });
}

// The old control's leave comes before the new one's enter, and moves within one control log
// nothing. While a button is held, leaving the window keeps the hover, but the move to (-5, 1)
// ends it as that point lies outside "a". The second Leave in a row finds no hover and adds
// nothing.
TEST(FormInput, HoverFollowsThePointer) {
  Check({
      {"enter, stay, cross to another, leave to none",
       {Move(1, 1), Move(5, 5), Move(25, 5), Move(40, 50)},
       {"a enter", "a leave", "b enter", "b leave"}},
      {"back lies between a and b", {Move(1, 1), Move(15, 1), Move(25, 1)},
       {"a enter", "a leave", "back enter", "back leave", "b enter"}},
      {"a disabled control is hovered; a hidden one is not", {Move(65, 1)}, {"off enter"}},
      {"leaving the window ends the hover", {Move(1, 1), Leave(), Leave()}, {"a enter", "a leave"}},
      {"leaving while a control is pressed keeps the hover; moves still follow",
       {Move(1, 1), Press(1, 1, 1), Leave(), Move(-5, 1), Release(1, -5, 1)},
       {"a enter", "hit test 101,201", "capture", "a down left 1,1", "a leave", "release capture",
        "a up left -5,1"}},
      {"pressing changes no hover", {Move(1, 1), Press(1, 1, 1), Release(1, 1, 1), Move(2, 2)},
       {"a enter", "hit test 101,201", "capture", "a down left 1,1", "release capture", "a up left 1,1",
        "a click"}},
  });
}

// In the first case the removal also ends the press, so the later release reaches no control and
// asks the window for nothing. In the second, the move to (2, 2) finds "back", which lay under "a"
// all along.
TEST(FormInput, ARemovedControlHearsNothingMore) {
  Check({
      {"removed while pressed: the release goes nowhere",
       {Press(1, 2, 2), Remove("a"), Release(1, 2, 2)},
       {"hit test 102,202", "capture", "a down left 2,2"}},
      {"removed while hovered: no leave, and the next control enters",
       {Move(1, 1), Remove("a"), Move(2, 2), Move(25, 1)},
       {"a enter", "back enter", "back leave", "b enter"}},
  });
}

// Right and bottom edges are outside: "a" is 10 wide, so x 9 is in it and x 10 falls to "back".
// The flag matters at (65, 5): with it the disabled "off" is passed over for "back", as for
// presses; without it "off" is found, as for hover. "hidden" comes later in child order but is
// found in neither case.
TEST(FormInput, ControlAtFindsTheTopmostVisibleControl) {
  Log log;
  Form form(log);
  struct Probe {
    int x, y;
    bool enabledOnly;
    const char* expected;  // null: none
  } probes[] = {
      {0, 0, true, "a"},          {9, 9, true, "a"},     {10, 9, true, "back"},     {20, 0, true, "b"},
      {65, 5, true, "back"},      {65, 5, false, "off"}, {99, 9, false, "back"},    {100, 9, false, nullptr},
      {0, 10, false, nullptr},    {-1, 0, false, nullptr},
  };
  for (const Probe& p : probes) {
    const TControl* found = form.input.ControlAt(p.x, p.y, p.enabledOnly);
    // Stays "none" when the result is null, since no entry of the list is null.
    std::string name = "none";
    for (std::size_t k = 0; k < form.controls.size(); ++k)
      if (form.controls[k] == found) name = form.names[k];
    EXPECT_EQ(name, p.expected ? p.expected : "none") << p.x << "," << p.y << " enabled only " << p.enabledOnly;
  }
}

}  // namespace
