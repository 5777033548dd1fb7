// TLabel's painting through Pango on the label's cairo surface.
#include <pango/pangocairo.h>

#include "forms/controls.h"
#include "forms/surface_cairo.h"
#include "platform/strings.h"

void TLabel::Paint() {
  PaintBackground();
  if (caption_.empty() || Surface().Empty()) return;

  const CairoSurface surface = SurfaceOf(PaintSurface());
  cairo_t* cr = cairo_create(surface.get());
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // Labels read left to right: Pango would otherwise take the paragraph's
  // direction from its first strong letter and lay a line that starts with
  // an Arabic word out from the right. Arabic runs are still shaped and
  // ordered right to left inside the line.
  pango_context_set_base_dir(pango_layout_get_context(layout), PANGO_DIRECTION_LTR);
  pango_layout_set_auto_dir(layout, FALSE);
  pango_layout_context_changed(layout);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, Utf16ToUtf8(FontName).c_str());
  // A negative platform height is the character height in pixels; a positive
  // one includes the internal leading, which we approximate by the same size.
  const int pixels = FontHeight < 0 ? -FontHeight : FontHeight;
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  const std::string text = Utf16ToUtf8(caption_);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));

  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  int x = 0;
  if (Alignment == taRightJustify) x = Width() - textWidth;
  if (Alignment == taCenter) x = (Width() - textWidth) / 2;
  cairo_rectangle(cr, 0, 0, Width(), Height());
  cairo_clip(cr);
  cairo_set_source_rgb(cr, (FontColor & 0xFF) / 255.0, ((FontColor >> 8) & 0xFF) / 255.0,
                       ((FontColor >> 16) & 0xFF) / 255.0);
  cairo_move_to(cr, x, 0);
  pango_cairo_show_layout(cr, layout);

  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
}
