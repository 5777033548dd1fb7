// Controls as plain objects: they exist without a window, so the engine's
// tests and the console front-end use the same controls the window shows.
// A form host, when there is one, hears of every change through OnInvalidate,
// asks each control to Paint into its own surface and routes the mouse to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "forms/graphics.h"

enum TMouseButton { mbLeft, mbRight, mbMiddle };
using TShiftState = unsigned;

class TControl;
using TNotifyEvent = std::function<void(TControl& sender)>;
using TMouseEvent = std::function<void(TControl& sender, TMouseButton button, TShiftState shift, int x, int y)>;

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
  TRect BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  void SetBounds(int left, int top, int width, int height);
  void SetSize(int width, int height) { SetBounds(left_, top_, width, height); }

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool value);
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool value);

  // Tells the host that the control's look changed. Main thread only.
  void Invalidate();
  std::function<void(TControl&)> OnInvalidate;

  // Mouse input, called by the form host with control coordinates. A click
  // is a left press and release both inside the enabled control.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  void MouseEnter();
  void MouseLeave();

  TMouseEvent OnMouseDown, OnMouseUp;
  TNotifyEvent OnMouseEnter, OnMouseLeave, OnClick;

 private:
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  bool leftDown_ = false;
};

// A windowless control that paints itself into its own 32-bit surface, the
// size of the control; the form host copies that surface onto the form.
class TGraphicControl : public TControl {
 public:
  TGraphicControl() : surface_(pf32bit) {}
  virtual void Paint() {}
  // The control's canvas, its surface sized to the control first.
  TCanvas& Canvas();
  const TBitmap& Surface() const { return surface_; }

 protected:
  // For painting that a canvas does not offer (text): sized like Canvas().
  TBitmap& PaintSurface() { return surface_; }

 private:
  TBitmap surface_;
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Paints its caption with Pango: font face and pixel height (a negative
// height is the character height, as the platform's font heights are), colour
// and alignment, over its background colour unless transparent.
class TLabel : public TGraphicControl {
 public:
  const std::u16string& Caption() const { return caption_; }
  void SetCaption(const std::u16string& text);

  std::u16string FontName = u"Tahoma";
  int FontHeight = -11;
  TColor FontColor = clBlack;
  TColor Color = clBtnFace;
  bool Transparent = false;
  TAlignment Alignment = taLeftJustify;

  void Paint() override;

 private:
  // Fills the label with its colour or clears it; the text's own painting
  // is the platform's.
  void PaintBackground();
  std::u16string caption_;
};

// Shows a picture at its own size from the top-left corner. With AutoSize
// the control takes the picture's size whenever the picture changes.
class TImage : public TGraphicControl {
 public:
  TImage();
  TPicture& Picture() { return picture_; }
  const TPicture& Picture() const { return picture_; }
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);

  void Paint() override;

 private:
  void PictureChanged();
  TPicture picture_;
  bool autoSize_ = false;
};

// A plain area of the form; the window uses it to mark where the embedded
// browser goes.
class TPanel : public TControl {
 public:
  std::u16string Caption;
  bool Bevel = true;
  TColor Color = clBtnFace;
};
