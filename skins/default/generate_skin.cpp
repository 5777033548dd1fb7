// Draws the default skin's pictures with cairo and Pango and writes them as
// PNG files with exact bytes:
//   OUT/pack/<id>.png    the skin pack: -1 the background, 50-58 and 150-158
//                        the action buttons of languages A and B
//   OUT/design/*.png     the pictures the form design stores: the visible
//                        buttons' four states and the progress bars' images
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "forms/pngimage.h"
#include "platform/exceptions.h"

namespace {

// Channels run from 0 to 1, the range cairo takes.
struct Rgb {
  double r, g, b;
};
constexpr Rgb kParchment{0.94, 0.89, 0.76}, kInk{77 / 255.0, 60 / 255.0, 32 / 255.0}, kGold{0.84, 0.66, 0.30};

// Blends each channel linearly: t = 0 gives a, t = 1 gives b, and t is not clamped. Red 0.47 mixed
// a quarter of the way toward 0.94 gives 0.5875.
Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// A cairo drawing that ends as a PNG image with straight (not premultiplied) alpha.
class Drawing {
 public:
  // A new ARGB32 surface starts fully transparent, so whatever a picture leaves unpainted, such as
  // a button's corners, ends with alpha 0.
  Drawing(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), cr_(cairo_create(surface_)) {}
  ~Drawing() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  // A copy would make two destructors release the same cairo objects.
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;

  cairo_t* cr() { return cr_; }

  // Copies the pixels out, so the image outlives the drawing.
  TPngImage Png() {
    // Drawing that cairo still holds back must reach memory before the pixels are read directly.
    cairo_surface_flush(surface_);
    const int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
    // The stride counts bytes and may be larger than w * 4, so a row is found in bytes before the
    // cast to 32-bit pixels.
    const int stride = cairo_image_surface_get_stride(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    TPngImage image(w, h, ptmPartial);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Cairo keeps a pixel as one 32-bit number in the machine's byte order with alpha on top,
        // so shifts find the channels on any machine.
        const uint32_t v = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
        const uint8_t a = v >> 24;
        // Undoes the premultiplication with rounding: c = 64 at a = 128 gives (16320 + 64) / 128 =
        // 128. Alpha 0 has no colour to recover and must not reach the division. A premultiplied c
        // is at most a, so the result fits in a byte.
        auto straight = [a](uint32_t c) { return static_cast<uint8_t>(a ? (c * 255 + a / 2) / a : 0); };
        image.SetPixel(x, y, {straight((v >> 16) & 0xFF), straight((v >> 8) & 0xFF), straight(v & 0xFF), a});
      }
    return image;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

void SetColor(cairo_t* cr, Rgb c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Leaves a closed path for the caller to fill or stroke. Cairo joins one arc to the next with a
// straight line, and those lines are the sides. The new sub-path keeps a line from being drawn
// from an earlier current point to the first arc. The radius must not exceed half the shorter
// side, or the corners overlap.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Text centred in a box, shaped by Pango (Arabic joins and runs right to left).
void Text(cairo_t* cr, const std::string& utf8, double x, double y, double w, double h, double pixels, Rgb color,
          bool bold = false) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(bold ? "DejaVu Sans Bold" : "DejaVu Sans");
  // An absolute size is in device units, so the text does not change with a font resolution
  // setting as a size in points would.
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, utf8.c_str(), -1);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  SetColor(cr, color);
  // The layout is measured first because cairo wants its top left corner. Text larger than the box
  // gives a negative margin and sticks out equally on both sides; nothing here wraps or shrinks
  // it.
  cairo_move_to(cr, x + (w - tw) / 2, y + (h - th) / 2);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

enum Look { kUp, kOver, kDown, kDisabled };

// The disabled look leaves the switch and takes the grey at the end, so every path returns a
// colour.
Rgb FaceOf(Look look) {
  switch (look) {
    case kUp: return {0.47, 0.35, 0.20};
    case kOver: return {0.58, 0.44, 0.25};
    case kDown: return {0.35, 0.25, 0.14};
    case kDisabled: break;
  }
  return {0.52, 0.50, 0.46};
}

// A rounded button face with its label; `glow` (0 to 1) warms the face
// toward gold for the start button's animation.
TPngImage Button(int w, int h, const std::string& label, Look look, double glow = 0) {
  Drawing d(w, h);
  cairo_t* cr = d.cr();
  // A third of the shorter side stays below the half that RoundedRect allows: 37 high gives about
  // 12.3, 10 high about 3.3.
  const double radius = std::min(w, h) / 3.0;
  // The half-pixel inset centres the one-pixel outline on the outermost pixels. On whole
  // coordinates it would straddle the image's edge and lose half its width.
  RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
  cairo_pattern_t* face = cairo_pattern_create_linear(0, 0, 0, h);
  // The top is lightened before the glow is applied and the bottom takes only 0.8 of it. At glow 1
  // the top is pure gold while the bottom keeps a fifth of its own colour.
  const Rgb top = Mix(Mix(FaceOf(look), kParchment, 0.25), kGold, glow), bottom = Mix(FaceOf(look), kGold, glow * 0.8);
  cairo_pattern_add_color_stop_rgb(face, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(face, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, face);
  // The path is kept because the outline below strokes the same shape.
  cairo_fill_preserve(cr);
  // The context holds its own reference to the pattern, so ours can go.
  cairo_pattern_destroy(face);
  SetColor(cr, kInk);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  const Rgb text = look == kDisabled ? Rgb{0.80, 0.78, 0.74} : kParchment;
  // A pressed button's label sits one pixel lower. The size is 55% of the height but at least 7:
  // 37 high gives 20.35, while 10 high would give 5.5 and gets 7. Only buttons above 20 high are
  // bold.
  Text(cr, label, 0, look == kDown ? 1 : 0, w, h, std::max(7.0, h * 0.55), text, h > 20);
  return d.Png();
}

// A strip of `frames` blocks: block 0 is frame 0; block k holds the XOR of
// frames k and k - 1 in the colour bytes and frame 0's alpha.
TPngImage XorStrip(const std::vector<TPngImage>& frames) {
  // Needs at least one frame, and all frames the size of the first.
  const int w = frames[0].Width(), h = frames[0].Height();
  TPngImage strip(w, h * static_cast<int>(frames.size()), ptmPartial);
  for (std::size_t k = 0; k < frames.size(); ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRgba now = frames[k].Pixel(x, y), base = frames[0].Pixel(x, y);
        // Block 0 is combined with zeros and so stays frame 0 itself. A reader gets frame k by
        // XORing block k onto frame k - 1: 200 then 203 is stored as 3, and 200 ^ 3 is 203 again.
        const TRgba before = k ? frames[k - 1].Pixel(x, y) : TRgba{0, 0, 0, 0};
        strip.SetPixel(x, static_cast<int>(k) * h + y,
                       {uint8_t(now.r ^ before.r), uint8_t(now.g ^ before.g), uint8_t(now.b ^ before.b), base.a});
      }
  return strip;
}

TPngImage StartStrip(const std::string& label) {
  std::vector<TPngImage> frames;
  // The glow follows one cosine wave: 0 at k = 0, almost 1 at k = 22, near 0 again at k = 44.
  // Dividing by 45 and not 44 keeps the last frame from repeating the first when the strip loops.
  // Only colours change, so frame 0's alpha fits every block. The strip is 37 * 45 = 1665 pixels
  // high.
  for (int k = 0; k < 45; ++k) frames.push_back(Button(162, 37, label, kUp, 0.5 - 0.5 * std::cos(2 * M_PI * k / 45)));
  return XorStrip(frames);
}

// Signed distance from a point to a rounded rectangle's edge, negative inside.
double RoundedRectDistance(double x, double y, double left, double top, double right, double bottom, double r) {
  const double cx = (left + right) / 2, cy = (top + bottom) / 2;
  // How far the point lies beyond a box shrunk by r on each side, per axis. With Background's
  // edges 2 to 1048 and r = 40, a point at x = 2 halfway down has qx = 523 - 483 = 40 and qy
  // negative, so the result is 40 + 0 - 40 = 0: on the edge.
  const double qx = std::abs(x - cx) - ((right - left) / 2 - r), qy = std::abs(y - cy) - ((bottom - top) / 2 - r);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - r;
}

TPngImage Background() {
  constexpr int w = 1050, h = 545;
  Drawing d(w, h);
  cairo_t* cr = d.cr();
  cairo_pattern_t* paper = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(paper, 0, 0.96, 0.92, 0.80);
  cairo_pattern_add_color_stop_rgb(paper, 1, 0.86, 0.78, 0.60);
  cairo_set_source(cr, paper);
  // Covers the whole surface with opaque colour, so the alpha written at the end is the only
  // transparency.
  cairo_paint(cr);
  cairo_pattern_destroy(paper);
  SetColor(cr, kInk, 0.8);
  cairo_set_line_width(cr, 2);
  RoundedRect(cr, 40, 40, w - 80, h - 80, 24);
  cairo_stroke(cr);
  Text(cr, "Mirra", 80, 60, 200, 50, 34, kInk, true);
  // The groove behind the two progress bars and the status line.
  SetColor(cr, kInk, 0.18);
  RoundedRect(cr, 84, 360, 372, 76, 8);
  cairo_fill(cr);
  TPngImage image = d.Png();
  // Soft edges: alpha falls from 255 to 0 over the outer 18 pixels.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Measures from the pixel's centre. The outline is inset by 2, so the outermost pixels lie
      // outside it and become fully transparent.
      const double inside = -RoundedRectDistance(x + 0.5, y + 0.5, 2, 2, w - 2, h - 2, 40);
      TRgba p = image.Pixel(x, y);
      // The image holds straight alpha, so alpha can be replaced without touching the colours.
      // Nine pixels inside gives 127.5, rounded to 128; points outside are negative and clamp to
      // 0.
      p.a = static_cast<uint8_t>(std::lround(255 * std::clamp(inside / 18, 0.0, 1.0)));
      image.SetPixel(x, y, p);
    }
  return image;
}

// A left-to-right gradient with a white band of opacity `shine` over rows 1 to 3.
TPngImage BarImage(Rgb from, Rgb to, double shine) {
  Drawing d(352, 10);
  cairo_t* cr = d.cr();
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 352, 0);
  cairo_pattern_add_color_stop_rgb(fill, 0, from.r, from.g, from.b);
  cairo_pattern_add_color_stop_rgb(fill, 1, to.r, to.g, to.b);
  cairo_set_source(cr, fill);
  cairo_paint(cr);
  cairo_pattern_destroy(fill);
  cairo_set_source_rgba(cr, 1, 1, 1, shine);
  cairo_rectangle(cr, 0, 1, 352, 3);
  cairo_fill(cr);
  return d.Png();
}

// Draws the outline alone; the inside stays transparent so that a bar beneath it can show through.
TPngImage BarDecoration() {
  Drawing d(352, 10);
  SetColor(d.cr(), kInk);
  cairo_set_line_width(d.cr(), 1);
  RoundedRect(d.cr(), 0.5, 0.5, 351, 9, 4);
  cairo_stroke(d.cr());
  return d.Png();
}

TPngImage BarPeak() {
  TPngImage peak(69, 10, ptmPartial);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 69; ++x) {
      // Both factors stay above 0 over the whole image, so alpha never turns negative before the
      // cast. The colour is constant and only alpha shapes the glow: 211 in the middle column at
      // rows 4 and 5, 58 in that column at rows 0 and 9.
      const double across = 1 - std::abs(x - 34) / 34.5, along = 1 - std::abs(y - 4.5) / 6;
      peak.SetPixel(x, y, {255, 240, 200, static_cast<uint8_t>(std::lround(230 * across * across * along))});
    }
  return peak;
}

// `base` is added to the picture numbers: 0 gives 50 to 58, 100 gives 150 to 158.
struct Language {
  int base;
  std::string soft, full, start;
};

void Save(const TPngImage& image, const std::filesystem::path& path) { image.SaveToFile(path.string()); }

void Generate(const std::filesystem::path& out) {
  const auto pack = out / "pack", design = out / "design";
  // Folders that exist already are accepted; a failure throws and ends in main's handler.
  std::filesystem::create_directories(pack);
  std::filesystem::create_directories(design);
  Save(Background(), pack / "-1.png");
  for (const Language& l : {Language{0, "Soft check", "Full check", "Start"},
                            Language{100, "فحص سريع", "فحص كامل", "ابدأ اللعبة"}}) {
    auto id = [&](int k) { return pack / (std::to_string(l.base + k) + ".png"); };
    // The order of looks differs between the buttons: 50 to 52 are up, over, disabled, but 53 to
    // 55 are disabled, up, over. The ids must not be renumbered by analogy.
    Save(Button(78, 10, l.soft, kUp), id(50));
    Save(Button(78, 10, l.soft, kOver), id(51));
    Save(Button(78, 10, l.soft, kDisabled), id(52));
    Save(Button(74, 10, l.full, kDisabled), id(53));
    Save(Button(74, 10, l.full, kUp), id(54));
    Save(Button(74, 10, l.full, kOver), id(55));
    Save(Button(162, 37, l.start, kDisabled), id(56));
    // The only id of the nine that holds an animation strip and not a single picture.
    Save(StartStrip(l.start), id(57));
    Save(Button(162, 37, l.start, kOver, 1.0), id(58));
  }
  struct DesignButton {
    const char* name;
    int w, h;
    std::string label;
  } buttons[] = {{"CloseBtn", 28, 22, "×"}, {"MinBtn", 28, 22, "–"}, {"WebsiteBtn", 61, 15, "Website"},
                 {"engBtn", 19, 12, "EN"}, {"secondlangBtn", 19, 12, "ع"}};
  const std::pair<const char*, Look> looks[] = {{"Up", kUp}, {"Over", kOver}, {"Down", kDown}, {"Dis", kDisabled}};
  for (const DesignButton& b : buttons) {
    for (const auto& [suffix, look] : looks) Save(Button(b.w, b.h, b.label, look), design / (std::string(b.name) + "_" + suffix + ".png"));
    // The same drawing as the button's _Up picture, under a second name.
    Save(Button(b.w, b.h, b.label, kUp), design / (std::string(b.name) + "_Picture.png"));
  }
  Save(BarImage({0.25, 0.19, 0.11}, {0.33, 0.26, 0.15}, 0.08), design / "bar_Background.png");
  Save(BarImage({0.78, 0.58, 0.24}, {0.93, 0.76, 0.36}, 0.35), design / "bar_Bar.png");
  Save(BarDecoration(), design / "bar_Decoration.png");
  Save(BarPeak(), design / "bar_Peak.png");
}

}  // namespace

// Exit code 2 is for a wrong command line, 1 for an exception while generating. Pictures saved
// before a failure stay on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_skin OUTPUT_FOLDER\n");
    return 2;
  }
  try {
    Generate(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_skin: %s\n", e.what());
    return 1;
  }
  return 0;
}
