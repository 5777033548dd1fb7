// The form design of TMainForm as data: the form's own values and its
// controls in design order (which is the child order, Panel1 last).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "forms/controls.h"

enum class TDesignClass { Image, ProgressBar, ImgBtn, Label, Panel };

struct TControlDesign {
  const char16_t* name;
  TDesignClass kind;
  int left, top, width, height;
  int tag;
  bool visible, enabled;
  // Image buttons: the prefix of the design pictures (name_Up.png, _Over,
  // _Down, _Dis and _Picture), or null for none; frames and interval.
  const char* pictures = nullptr;
  uint32_t framesCount = 1;
  uint32_t interval = 0;
  // Labels: caption, font colour (red in the low byte), alignment.
  const char16_t* caption = u"";
  TColor fontColor = clBlack;
  TAlignment alignment = taLeftJustify;
};

struct TFormDesign {
  int clientWidth, clientHeight;
  const char16_t* caption;
  TColor color;
  const char16_t* labelFont;
  int labelFontHeight;
  int peakOffsetX;  // of both progress bars
};

extern const TFormDesign kMainFormDesign;
std::span<const TControlDesign> MainFormControls();

// A picture stored with the design (a PNG file of the skin's design
// folder, built into the launcher); empty when the design has none.
std::string_view DesignPicture(std::string_view fileName);
