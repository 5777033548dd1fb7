/*
 * Holds the controls' state and reports changes to it. Setters store first and then call
 * Invalidate, so an OnInvalidate handler reads the new values; equal values are reported too.
 * Painting goes through Canvas, which fits the surface to the control before drawing.
 */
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

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft) leftDown_ = true;
  if (OnMouseDown) OnMouseDown(*this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // Settled before OnMouseUp runs, so a handler that disables or resizes the control does not
  // cancel the click. With a width of 20, x = 19 is inside and 20 is not.
  const bool click = button == mbLeft && leftDown_ && enabled_ && x >= 0 && y >= 0 && x < width_ && y < height_;
  if (button == mbLeft) leftDown_ = false;
  if (OnMouseUp) OnMouseUp(*this, button, shift, x, y);
  if (click && OnClick) OnClick(*this);
}

void TControl::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(*this);
}

void TControl::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(*this);
}

TCanvas& TGraphicControl::Canvas() {
  surface_.SetSize(Width(), Height());
  return surface_.Canvas();
}

void TLabel::SetCaption(const std::u16string& text) {
  caption_ = text;
  Invalidate();
}

TImage::TImage() {
  picture_.OnChange = [this] { PictureChanged(); };
}

void TImage::SetAutoSize(bool value) {
  autoSize_ = value;
  PictureChanged();
}

void TImage::PictureChanged() {
  // SetSize invalidates by itself, so either branch notifies once; an empty picture leaves the
  // size alone.
  if (autoSize_ && !picture_.Empty() && (picture_.Width() != Width() || picture_.Height() != Height()))
    SetSize(picture_.Width(), picture_.Height());
  else
    Invalidate();
}

void TImage::Paint() {
  TCanvas& canvas = Canvas();
  canvas.Clear();
  if (const TPngImage* png = picture_.Png()) canvas.Draw(0, 0, *png);
  if (const TBitmap* bitmap = picture_.Bitmap())
    canvas.CopyRect({0, 0, bitmap->Width(), bitmap->Height()}, *bitmap, {0, 0, bitmap->Width(), bitmap->Height()});
}

void TLabel::PaintBackground() {
  TCanvas& canvas = Canvas();
  // Cleared even when transparent, or an earlier caption could show through the new one.
  if (Transparent)
    canvas.Clear();
  else
    canvas.FillRect({0, 0, Width(), Height()}, Color);
}
