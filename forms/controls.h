// Controls as plain objects: they exist without a window, so the engine's
// tests and the console front-end use the same controls the window shows.
// A form host, when there is one, hears of every change through OnInvalidate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TControl {
 public:
  TControl() = default;
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  std::u16string Name;
  int Tag = 0;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);
  void SetSize(int width, int height) { SetBounds(left_, top_, width, height); }

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool value);
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool value);

  // Tells the host that the control's look changed. Main thread only.
  void Invalidate();
  std::function<void(TControl&)> OnInvalidate;

 private:
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
};

// A windowless control that paints itself (the base of the skin controls).
class TGraphicControl : public TControl {
 public:
  virtual void Paint() {}
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TLabel : public TGraphicControl {
 public:
  const std::u16string& Caption() const { return caption_; }
  void SetCaption(const std::u16string& text);

  std::u16string FontName = u"Tahoma";
  int FontHeight = -11;
  uint32_t FontColor = 0;  // platform colour value: red in the low byte
  TAlignment Alignment = taLeftJustify;

 private:
  std::u16string caption_;
};
