/*
 * Holds the main window's layout as constant tables, which TMainForm::BuildFromDesign reads once
 * for each instance it constructs. Row order becomes child order, and a row's name selects both
 * the form field and the click handler. Trailing values a row omits take the TControlDesign
 * defaults: no pictures, one frame, interval 0, empty caption.
 */
#include "Units/MainWnd_design.h"

namespace {

using K = TDesignClass;
// Red sits in the low byte, then green, then blue: 77 + 60 * 256 + 32 * 65536 = 2112589.
constexpr TColor kSizeColor = 2112589;    // red 77, green 60, blue 32
constexpr TColor kStatusColor = 2640736;  // red 96, green 75, blue 40

// name, class, left, top, width, height, tag, visible, enabled, pictures,
// frames, interval, caption, font colour, alignment
const TControlDesign kControls[] = {
    {u"background", K::Image, 0, 0, 1050, 545, 0, true, true},
    {u"file_progress", K::ProgressBar, 93, 387, 352, 10, 1, true, true},
    {u"CloseBtn", K::ImgBtn, 590, 104, 28, 22, 0, true, true, "CloseBtn"},
    {u"total_progress", K::ProgressBar, 93, 400, 352, 10, 1, true, true},
    {u"MinBtn", K::ImgBtn, 553, 104, 28, 22, 0, true, true, "MinBtn"},
    {u"WebsiteBtn", K::ImgBtn, 92, 118, 61, 15, 0, true, true, "WebsiteBtn"},
    {u"ForumBtn", K::ImgBtn, 966, 8, 47, 64, 0, false, false},
    {u"FbBtn", K::ImgBtn, 827, 8, 66, 64, 0, false, false},
    {u"CpBtn", K::ImgBtn, 899, 8, 61, 64, 0, false, false},
    {u"downloadStatus", K::Label, 92, 366, 165, 15, 1, true, true, nullptr, 1, 0, u"", kSizeColor},
    {u"StartBtn", K::ImgBtn, 455, 378, 162, 37, 0, true, false, nullptr, 45, 30},
    {u"FullCheckBtn", K::ImgBtn, 452, 424, 74, 10, 0, true, false},
    {u"lblStatus", K::Label, 93, 416, 353, 14, 1, true, true, nullptr, 1, 0, u"Loading...", kStatusColor},
    {u"engBtn", K::ImgBtn, 1019, 8, 19, 12, 0, false, false, "engBtn"},
    {u"secondlangBtn", K::ImgBtn, 1019, 26, 19, 12, 100, false, false, "secondlangBtn"},
    {u"speedStatus", K::Label, 360, 366, 85, 15, 1, true, true, nullptr, 1, 0, u"", kSizeColor, taRightJustify},
    {u"LbBtn", K::ImgBtn, 8, 8, 93, 44, 0, false, false},
    {u"SoftCheckBtn", K::ImgBtn, 547, 424, 78, 10, 0, true, true},
    {u"Panel1", K::Panel, 1044, 8, 752, 21, 0, false, true},
};

}  // namespace

// The client size equals the background row's 1050 by 545, so a change to one usually concerns the
// other.
const TFormDesign kMainFormDesign{1050, 545, u"Mirra", clBtnFace, u"Colus", -11, -19};

// The span views the static array without copying, so it stays valid while the program runs, and
// its length follows the number of rows.
std::span<const TControlDesign> MainFormControls() { return kControls; }
