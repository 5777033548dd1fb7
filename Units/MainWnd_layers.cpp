// The two layers: the background layer's premultiplied picture, the control
// layer's region and colour key, its hit-test mask and taskbar progress.
#include "platform/desktop/desktop.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/MainWnd.h"
#include "Units/MainWnd_settings.h"

namespace {

// Windows' MulDiv for the non-negative values of a pixel: the product
// divided with rounding to the nearest integer.
uint8_t MulDiv(uint8_t value, uint8_t numerator, int denominator) {
  return static_cast<uint8_t>((value * numerator + denominator / 2) / denominator);
}

// The control layer's copy of the skin, under its controls. The background
// layer already shows every pixel with its alpha; here only the opaque ones
// are kept and the rest become the key colour, so that a nearly transparent
// pixel laid over white cannot show as a near-white speck beside the window.
TPngImage KeyedBackdrop(TPngImage skin) {
  for (int y = 0; y < skin.Height(); ++y) {
    uint8_t* row = skin.Row(y);
    for (int x = 0; x < skin.Width(); ++x) {
      uint8_t* p = row + x * 4;
      if (p[3] != 255) p[0] = p[1] = p[2] = p[3] = 255;
    }
  }
  skin.RemoveTransparency();
  return skin;
}

}  // namespace

void TMainForm::BuildBackgroundLayer() {
  TBitmap bitmap(pf32bit);
  TPngImage png;
  skinPack.LoadFromResource(1);
  skinPack.GetImage(-1, png);
  SetClientSize(png.Width(), png.Height());
  bitmap.SetSize(png.Width(), png.Height());
  for (int y = 0; y < png.Height(); ++y) {
    const uint8_t* row = png.Row(y);
    for (int x = 0; x < png.Width(); ++x) {
      const uint8_t* p = row + x * 4;
      const uint8_t a = p[3];
      bitmap.SetPixel(x, y, {MulDiv(p[0], a, 255), MulDiv(p[1], a, 255), MulDiv(p[2], a, 255), a});
    }
  }
  UpdateLayered(bitmap);
  FreeControls();
}

void TMainForm::BuildRegion() {
  TRegion region = ControlRegion();
  TPngImage png;
  skinPack.GetImage(-1, png);
  background->Picture().Assign(KeyedBackdrop(png));
  SetWindowRgn(std::move(region));
  SetColor(clWhite);
  SetTransparentColor(true, clWhite);
}

TRegion TMainForm::ControlRegion() const {
  TRegion region;
  region.Union(Panel1->BoundsRect());
  for (TControl* control : Controls()) {
    if (!control->Visible() || control == background) continue;
    region.Union(control->BoundsRect());
    const auto* button = dynamic_cast<TImgBtn*>(control);
    if (!button) continue;
    const TPngImage* shown = button->Picture().Png();
    // Each fully transparent pixel toggles its one-pixel square; the pixels
    // of one picture are distinct, so toggling them all at once is the same.
    if (shown && shown->TransparencyMode() == ptmPartial)
      region.Xor(TransparentRegion(*shown, control->Left(), control->Top()));
  }
  return region;
}

void TMainForm::CreateTaskbarList() {
  // The launcher entry is named after the desktop file that starts us.
  const std::u16string name =
      AppSettings.shortcutName.empty() ? ExtractFileName(ExecutablePath()) : AppSettings.shortcutName;
  taskbarOwner_ = CreateTaskbarProgress(Utf16ToUtf8(name) + ".desktop");
  taskbarList = taskbarOwner_.get();
  if (taskbarList) taskbarList->SetProgressState(TBPF_NOPROGRESS);
}

void TMainForm::DrawHitMask() {
  hitMask->SetSize(ClientWidth(), ClientHeight());
  hitMask->Canvas().FillRect({0, 0, ClientWidth(), ClientHeight()}, clBlack);
  for (TControl* control : Controls())
    if (control->Visible() && control->Tag != 0 && !dynamic_cast<TImgBtn*>(control))
      hitMask->Canvas().FillRect(control->BoundsRect(), clWhite);
}
