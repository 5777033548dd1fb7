// Languages: the string table's blocks, their fonts, and the switch.
#include "platform/desktop/desktop.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "Units/MainWnd.h"

std::u16string LoadResString(int32_t id) { return OwnResources().FindString(id); }

namespace {

[[noreturn]] void FontFailure(const std::u16string& step) {
  MessageBox(u"Failure", step, MB_ICONERROR);
  Halt(1);
}

}  // namespace

std::u16string FontResourceName(const std::u16string& entry) {
  const std::size_t bar = entry.find(u'|');
  return bar == std::u16string::npos ? std::u16string() : entry.substr(0, bar);
}

std::u16string FontFaceName(const std::u16string& entry) {
  const std::size_t bar = entry.find(u'|');
  return bar == std::u16string::npos ? entry : entry.substr(bar + 1);
}

void LoadFontResource(const std::u16string& name) {
  const std::string* bytes = OwnResources().Find(RT_RCDATA, name);
  if (!bytes) FontFailure(u"FindResource");
  if (!AddFontMemResource(*bytes)) FontFailure(u"AddFontMemResourceEx");
}

void TMainForm::ApplyLanguage(const std::u16string& argument) {
  TPngImage png;
  strings->Clear();
  for (int32_t id = langBase;; ++id) {
    std::u16string text = LoadResString(id);
    if (text.empty()) break;
    strings->Add(std::move(text));
  }
  const std::u16string face = FontFaceName(strings->Strings(0));
  if (const int n = lblStatus->Tag; n != 0) {
    lblStatus->SetCaption(n < 0 ? ComposeStatus(StatusEntry(*strings, n), argument) : StatusEntry(*strings, n));
    for (TLabel* label : {lblStatus, downloadStatus, speedStatus}) {
      label->FontName = face;
      label->Invalidate();
    }
  }

  enum Pict { Up, Down, Over, Dis };
  struct Row {
    int k;
    TImgBtn* button;
    std::initializer_list<Pict> pictures;
    int shownWhenEnabled;  // 1 enabled, 0 disabled, -1 never
  };
  const Row rows[] = {
      {50, SoftCheckBtn, {Up, Down}, 1}, {51, SoftCheckBtn, {Over}, -1}, {52, SoftCheckBtn, {Dis}, 0},
      {53, FullCheckBtn, {Dis}, 0},      {54, FullCheckBtn, {Up, Down}, 1}, {55, FullCheckBtn, {Over}, -1},
      {56, StartBtn, {Dis}, 0},          {57, StartBtn, {Up, Down}, 1},     {58, StartBtn, {Over}, -1},
  };
  // A button whose SetEnabled showed a still frame strip is as tall as the
  // strip until its next tick; the cuts below measure against the button's
  // size, so it shows its state's frame first.
  for (TImgBtn* button : {SoftCheckBtn, FullCheckBtn, StartBtn})
    if (const TPicture* shown = button->PictureOf(button->State())) button->Picture().Assign(shown);
  for (const Row& row : rows) {
    skinPack.GetImage(langBase + row.k, png);
    TPicture picture;
    picture.Assign(png);
    for (Pict p : row.pictures) {
      switch (p) {
        case Up: row.button->SetUpPict(picture); break;
        case Down: row.button->SetDownPict(picture); break;
        case Over: row.button->SetOverPict(picture); break;
        case Dis: row.button->SetDisPict(picture); break;
      }
    }
    // Shown at once: the picture itself, or for a frame strip its current
    // frame, since the strip would grow the button to the strip's height.
    if (row.shownWhenEnabled == static_cast<int>(row.button->EnabledCopy()))
      row.button->Picture().Assign(row.button->PictureOf(row.button->EnabledCopy() ? ibsUp : ibsDisabled));
  }
}

void TMainForm::SwitchLanguage(const TImgBtn& button) {
  if (button.Tag == langBase) return;
  std::u16string argument;
  if (const int n = lblStatus->Tag; n < 0) argument = StatusArgument(lblStatus->Caption(), StatusEntry(*strings, n));
  langBase = button.Tag;
  ApplyLanguage(argument);
}

void TMainForm::engBtnClick(TControl&) { SwitchLanguage(*engBtn); }
void TMainForm::secondlangBtnClick(TControl&) { SwitchLanguage(*secondlangBtn); }
