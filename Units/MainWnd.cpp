// TMainForm: construction from the form design, destruction, and the two
// window messages every instance answers (hit test and move).
#include "Units/MainWnd.h"

#include <functional>
#include <map>
#include <type_traits>
#include <string>

#include "platform/strings.h"
#include "Units/MainWnd_design.h"

// Neither pointer owns its instance. CreateForm stores the pointer after the constructor returns
// and before it calls FormCreate, so a test such as this == MainForm works in the creation handler
// but not yet during construction.
TMainForm* MainForm = nullptr;
TMainForm* MainFormFG = nullptr;
bool controlDrag = false;

namespace {

// A name without stored bytes leaves the picture as it was, so a missing design picture is no
// error.
void LoadDesignPicture(TPicture& picture, const std::string& fileName) {
  const std::string_view bytes = DesignPicture(fileName);
  if (bytes.empty()) return;
  TPngImage png;
  std::size_t position = 0;
  png.LoadFromBuffer({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, position);
  picture.Assign(png);
}

void LoadDesignImage(TPngImage& image, const std::string& fileName) {
  TPicture picture;
  LoadDesignPicture(picture, fileName);
  if (const TPngImage* png = picture.Png()) image = *png;
}

}  // namespace

TMainForm::TMainForm(TForm* owner)
    : TForm(owner), strings(std::make_unique<TStringList>()), hitMask(std::make_unique<TBitmap>(pf24bit)) {
  BuildFromDesign();
}

TMainForm::~TMainForm() {
  // The order matters: the update run holds plain pointers to the labels, bars, buttons and string
  // list, so it has to end before strings and the controls are destroyed. The browser's callbacks
  // capture this form.
  browser.reset();
  updateThread.reset();  // asks a running thread to stop and waits for it
  hitMask.reset();
  strings.reset();
  FreeControls();
  if (MainForm == this) MainForm = nullptr;
  if (MainFormFG == this) MainFormFG = nullptr;
}

void TMainForm::BuildFromDesign() {
  const TFormDesign& form = kMainFormDesign;
  SetCaption(form.caption);
  SetClientSize(form.clientWidth, form.clientHeight);
  SetColor(form.color);

  const std::map<std::u16string, void (TMainForm::*)(TControl&)> handlers{
      {u"CloseBtn", &TMainForm::CloseBtnClick},       {u"MinBtn", &TMainForm::MinBtnClick},
      {u"WebsiteBtn", &TMainForm::WebsiteBtnClick},   {u"ForumBtn", &TMainForm::ForumBtnClick},
      {u"FbBtn", &TMainForm::FbBtnClick},             {u"CpBtn", &TMainForm::CpBtnClick},
      {u"StartBtn", &TMainForm::StartBtnClick},       {u"FullCheckBtn", &TMainForm::FullCheckBtnClick},
      {u"engBtn", &TMainForm::engBtnClick},           {u"secondlangBtn", &TMainForm::secondlangBtnClick},
      {u"LbBtn", &TMainForm::LbBtnClick},             {u"SoftCheckBtn", &TMainForm::SoftCheckBtnClick},
  };
  // Each design name fills its typed field.
  auto bind = [](auto*& field) {
    // The capture refers to the member pointer itself, so it stays valid after bind returns. The
    // cast gives null when the design's class does not match the field's type.
    return [&field](TControl* c) { field = dynamic_cast<std::remove_reference_t<decltype(field)>>(c); };
  };
  const std::map<std::u16string, std::function<void(TControl*)>> fields{
      {u"background", bind(background)},
      {u"file_progress", bind(file_progress)},
      {u"CloseBtn", bind(CloseBtn)},
      {u"total_progress", bind(total_progress)},
      {u"MinBtn", bind(MinBtn)},
      {u"WebsiteBtn", bind(WebsiteBtn)},
      {u"ForumBtn", bind(ForumBtn)},
      {u"FbBtn", bind(FbBtn)},
      {u"CpBtn", bind(CpBtn)},
      {u"downloadStatus", bind(downloadStatus)},
      {u"StartBtn", bind(StartBtn)},
      {u"FullCheckBtn", bind(FullCheckBtn)},
      {u"lblStatus", bind(lblStatus)},
      {u"engBtn", bind(engBtn)},
      {u"secondlangBtn", bind(secondlangBtn)},
      {u"speedStatus", bind(speedStatus)},
      {u"LbBtn", bind(LbBtn)},
      {u"SoftCheckBtn", bind(SoftCheckBtn)},
      {u"Panel1", bind(Panel1)},
  };

  for (const TControlDesign& d : MainFormControls()) {
    std::unique_ptr<TControl> control;
    // control is dereferenced right after the switch, so a new TDesignClass value needs a case
    // that fills it.
    switch (d.kind) {
      case TDesignClass::Image: {
        auto image = std::make_unique<TImage>();
        image->SetAutoSize(true);
        control = std::move(image);
        break;
      }
      case TDesignClass::ProgressBar: {
        auto bar = std::make_unique<TALProgressBar>();
        LoadDesignImage(bar->Background, "bar_Background.png");
        LoadDesignImage(bar->Bar, "bar_Bar.png");
        LoadDesignImage(bar->Peak, "bar_Peak.png");
        LoadDesignImage(bar->Decoration, "bar_Decoration.png");
        bar->SetMax(100);
        bar->SetPeakX(form.peakOffsetX);
        control = std::move(bar);
        break;
      }
      case TDesignClass::ImgBtn: {
        auto button = std::make_unique<TImgBtn>();
        button->SetAutoSize(true);
        if (d.pictures) {
          const std::string prefix = d.pictures;
          // Stored pictures are copied in as they are; the button cuts
          // their frames at its next tick.
          LoadDesignPicture(button->UpPict(), prefix + "_Up.png");
          // Writing through the accessors postpones the cut. SetOverPict and its siblings would
          // compare the picture with the button's size at once, before SetBounds below has run.
          LoadDesignPicture(button->OverPict(), prefix + "_Over.png");
          LoadDesignPicture(button->DownPict(), prefix + "_Down.png");
          LoadDesignPicture(button->DisPict(), prefix + "_Dis.png");
          LoadDesignPicture(button->Picture(), prefix + "_Picture.png");
        }
        // A count of 1 and an interval of 0 keep the button's own defaults. StartBtn's 45 frames
        // at 30 ms make a nominal cycle of 1350 ms.
        if (d.framesCount != 1) button->SetFramesCount(d.framesCount);
        if (d.interval) button->SetInterval(d.interval);
        control = std::move(button);
        break;
      }
      case TDesignClass::Label: {
        auto label = std::make_unique<TLabel>();
        label->SetCaption(d.caption);
        label->FontName = form.labelFont;
        label->FontHeight = form.labelFontHeight;
        label->FontColor = d.fontColor;
        label->Alignment = d.alignment;
        // The labels show the skin beneath them (the control layer paints
        // the skin picture under every control).
        label->Transparent = true;
        control = std::move(label);
        break;
      }
      case TDesignClass::Panel: {
        auto panel = std::make_unique<TPanel>();
        panel->Caption = u"Panel1";
        panel->Bevel = false;
        control = std::move(panel);
        break;
      }
    }
    control->Name = d.name;
    control->Tag = d.tag;
    control->SetBounds(d.left, d.top, d.width, d.height);
    control->SetVisible(d.visible);
    // Has to follow the picture loading: on an image button SetEnabled(false) copies the disabled
    // picture over the shown one.
    if (!d.enabled) control->SetEnabled(false);
    // The member pointer is copied into the closure because the map dies with this function. Names
    // without an entry, such as the progress bars, get no click handler.
    if (auto it = handlers.find(d.name); it != handlers.end())
      control->OnClick = [this, handler = it->second](TControl& sender) { (this->*handler)(sender); };
    // at throws for an unknown name, so each design row needs an entry in fields. The raw pointer
    // stored here survives the move into children_, which transfers ownership without moving the
    // control.
    fields.at(d.name)(control.get());
    InsertControl(*control);
    children_.push_back(std::move(control));
  }
}

// Works from the last child back and detaches each control from the form before destroying it. A
// second call finds children_ empty and does no harm.
void TMainForm::FreeControls() {
  while (!children_.empty()) {
    TControl* control = children_.back().get();
    RemoveControl(*control);
    children_.pop_back();
  }
  background = nullptr, file_progress = nullptr, CloseBtn = nullptr, total_progress = nullptr;
  MinBtn = nullptr, WebsiteBtn = nullptr, ForumBtn = nullptr, FbBtn = nullptr, CpBtn = nullptr;
  downloadStatus = nullptr, StartBtn = nullptr, FullCheckBtn = nullptr, lblStatus = nullptr;
  engBtn = nullptr, secondlangBtn = nullptr, speedStatus = nullptr, LbBtn = nullptr, SoftCheckBtn = nullptr;
  Panel1 = nullptr;
}

// HTCAPTION lets the system drag the window as if by its title bar. The enabled background layer
// gives that answer at every point, the control layer only where hitMask is not black; HTCLIENT
// leaves the mouse to the controls.
THitTest TMainForm::WMNCHitTest(int screenX, int screenY) {
  if (!Enabled()) return HTNOWHERE;
  if (this == MainForm) {
    controlDrag = false;
    return HTCAPTION;
  }
  TRect window;
  if (!GetWindowRect(window)) return HTCLIENT;
  // The mask is addressed from the window's top left corner: with the window at 200, 100, screen
  // point 292, 218 reads mask pixel 92, 118. Points beyond the mask count as black.
  const int x = screenX - window.left, y = screenY - window.top;
  const bool inside = x >= 0 && y >= 0 && x < hitMask->Width() && y < hitMask->Height();
  const TRgba pixel = inside ? hitMask->Pixel(x, y) : TRgba{0, 0, 0, 255};
  controlDrag = pixel.r != 0 || pixel.g != 0 || pixel.b != 0;
  return controlDrag ? HTCAPTION : HTCLIENT;
}

void TMainForm::WMClose() {
  if (MainForm)
    MainForm->Close();
  else
    Close();
}

// Keeps the layers aligned by moving the partner to this window's corner. A drag of the background
// starts with its hit test clearing controlDrag, so a move message the control layer gets in
// response ends early instead of moving the background again.
void TMainForm::WMMove() {
  if (!Enabled()) return;
  if (this != MainForm && !controlDrag) return;  // the control layer moved for another reason
  TRect window;
  if (!GetWindowRect(window)) return;
  TMainForm* other = this == MainForm && MainFormFG ? MainFormFG : MainForm;
  if (other) other->SetPosition(window.left, window.top);
}
