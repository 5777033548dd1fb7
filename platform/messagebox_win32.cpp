#include "platform/messagebox.h"

int ShowSystemBox(const std::u16string& text, const std::u16string& caption, unsigned flags) {
  const std::wstring wideText(text.begin(), text.end()), wideCaption(caption.begin(), caption.end());
  // Task-modal with no owner: callable from any thread, in front of the
  // launcher's windows.
  const int answer = MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), flags | MB_TASKMODAL | MB_SETFOREGROUND);
  // No desktop to show it on (a service, a test without a display): the box
  // still leaves a trace.
  return answer != 0 ? answer : PrintToStandardError(text, caption, flags);
}
