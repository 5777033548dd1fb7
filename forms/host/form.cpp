/*
 * Hosts a form in a GTK window and composes its controls into one cairo image. A change marks a
 * control dirty and queues its rectangle; GTK's draw signal later repaints dirty controls,
 * composes the damaged part and updates the window's shape. Layered content, once set, replaces
 * that whole path. Mouse events are matched to controls by ControlAt, and a pressed control stays
 * the receiver until its buttons are released. Application::Initialize has to succeed before a
 * form is built, and Run returns once the main form closes.
 */
#include "forms/host/form.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "forms/cairo_surface.h"
#include "platform/strings.h"

namespace {

// The first form built while none is registered becomes the main form; its destructor clears the
// pointer.
TForm* mainForm = nullptr;
// Remembers a close that comes before the main loop runs, when there is no loop to quit yet.
bool mainFormClosed = false;

// GTK counts left, middle, right as 1, 2, 3; other buttons, such as 8, are reported as left.
TMouseButton MouseButton(guint button) {
  if (button == 2) return mbMiddle;
  if (button == 3) return mbRight;
  return mbLeft;
}

// Button 1 gives 2 and button 3 gives 8. The test avoids a shift by 32 or more, which is
// undefined.
unsigned ButtonBit(guint button) { return button < 32 ? 1u << button : 0u; }

// cairo's ARGB32 word of an opaque colour given as a platform colour value.
uint32_t OpaqueWord(TColor color) {
  return 0xFF000000u | (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
}

}  // namespace

// The GTK side of a form: the window, a fixed container for real widgets
// (the browser) and the drawing area the controls are composed on.
struct TFormWindow {
  TForm& form;
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* area = nullptr;
  cairo_surface_t* composed = nullptr;  // the controls composed, form-sized
  cairo_surface_t* layered = nullptr;   // the layered content, when set
  // Controls whose own surface must be painted again before the next composing. The keys are plain
  // pointers, so RemoveControl has to take them out.
  std::set<TControl*> dirty;
  std::map<TControl*, TRect> shownBounds;  // where each control was last queued
  // No value means not scanned yet, which differs from an empty region, scanned without a match.
  std::optional<TRegion> keyed;            // key-coloured pixels of `composed`, once scanned
  std::optional<TRegion> windowRegion;
  // The shape last handed to GTK, kept so that ApplyShape can tell whether a new one differs.
  std::optional<TRegion> appliedShape;
  // Real widgets with their rectangles already cut to the form, as PlaceWidget stores them.
  std::vector<std::pair<GtkWidget*, TRect>> widgets;
  // Until the first configure event arrives, left and top hold no real position.
  bool hasPosition = false;
  int left = 0, top = 0;
  std::optional<std::pair<int, int>> requested;  // a move we asked for and expect back

  explicit TFormWindow(TForm& f) : form(f) {}
  ~TFormWindow() {
    // The window goes first because its signal handlers hold a pointer to this object and draw
    // from the two surfaces.
    if (window) gtk_widget_destroy(window);
    if (composed) cairo_surface_destroy(composed);
    if (layered) cairo_surface_destroy(layered);
  }

  void Create(GtkWindow* owner) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    // A window that cannot be resized takes its size from the size request of its content, which
    // SetClientSize sets on the drawing area.
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // Keeps GTK from painting the theme's background under the form, which would fill its
    // transparent parts.
    gtk_widget_set_app_paintable(window, TRUE);
    // Per-pixel alpha needs an RGBA visual; opaque forms do not mind one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    if (owner) {
      gtk_window_set_transient_for(GTK_WINDOW(window), owner);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    }
    fixed = gtk_fixed_new();
    area = gtk_drawing_area_new();
    // A drawing area receives only the pointer events it asks for.
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                    GDK_LEAVE_NOTIFY_MASK);
    gtk_fixed_put(GTK_FIXED(fixed), area, 0, 0);
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_widget_show(area);
    gtk_widget_show(fixed);

    // The plus sign turns each lambda into a plain function pointer, which G_CALLBACK can cast.
    // GTK passes `this` back as the last argument, so this object must not move while the window
    // lives.
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, TFormWindow* w) { return w->Draw(cr); }),
                     this);
    g_signal_connect(area, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, TFormWindow* w) { return w->Press(e); }), this);
    g_signal_connect(area, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, TFormWindow* w) { return w->Release(e); }), this);
    g_signal_connect(area, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, TFormWindow* w) { return w->Motion(e); }), this);
    g_signal_connect(area, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, TFormWindow* w) { return w->Leave(); }), this);
    g_signal_connect(window, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, TFormWindow* w) { return w->Configure(e); }),
                     this);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, TFormWindow* w) {
                       // Returning TRUE stops GTK's default, which would destroy the window;
                       // WMClose decides what a close request does.
                       w->form.WMClose();
                       return TRUE;
                     }),
                     this);
  }

  gboolean Configure(GdkEventConfigure* e) {
    // The echo of our own SetPosition is recorded without a call to WMMove: after SetPosition(100,
    // 50) an event at 100, 50 is silent, while one at any other place counts as a move and leaves
    // the request waiting.
    if (requested && requested->first == e->x && requested->second == e->y) {
      requested.reset();
      left = e->x, top = e->y, hasPosition = true;
      return FALSE;
    }
    // Configure events also report size changes; with an unchanged position they do not reach
    // WMMove.
    const bool moved = !hasPosition || left != e->x || top != e->y;
    left = e->x, top = e->y, hasPosition = true;
    if (moved) form.WMMove();
    return FALSE;
  }

  gboolean Press(GdkEventButton* e) {
    // GTK sends extra events for double and triple clicks besides the ordinary presses, so these
    // are dropped to avoid counting a press twice.
    if (e->type != GDK_BUTTON_PRESS) return TRUE;
    const int x = static_cast<int>(e->x), y = static_cast<int>(e->y);
    // While a button is held the pressed control keeps the mouse: a further
    // button goes to it, and it hears every release, as a captured window does.
    // A press with no button held starts afresh, should a release have been lost.
    constexpr guint kHeld = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
    // The event's state describes the buttons as they were before this press, so the first press
    // shows none held.
    if (!(e->state & kHeld)) form.captured_ = nullptr;
    if (TControl* control = form.captured_) {
      form.heldButtons_ |= ButtonBit(e->button);
      // The position is relative to the control and can be negative or beyond its size when the
      // pointer has left it.
      control->MouseDown(MouseButton(e->button), e->state, x - control->Left(), y - control->Top());
      return TRUE;
    }
    const int rootX = static_cast<int>(e->x_root), rootY = static_cast<int>(e->y_root);
    switch (form.WMNCHitTest(rootX, rootY)) {
      case HTNOWHERE:
        return TRUE;
      case HTCAPTION:
        // The window manager takes over the pointer for the drag, so no control is captured here.
        if (e->button == 1) gtk_window_begin_move_drag(GTK_WINDOW(window), 1, rootX, rootY, e->time);
        return TRUE;
      case HTCLIENT:
        break;
    }
    if (TControl* control = form.ControlAt(x, y, true)) {
      // The capture is set before the call, so a handler that removes the control clears it again
      // through RemoveControl.
      form.captured_ = control;
      form.heldButtons_ = ButtonBit(e->button);
      control->MouseDown(MouseButton(e->button), e->state, x - control->Left(), y - control->Top());
    }
    return TRUE;
  }

  gboolean Release(GdkEventButton* e) {
    TControl* control = form.captured_;
    if (!control) return TRUE;
    // With left and right held the bits are 2 + 8 = 10; releasing left leaves 8 and the capture
    // stays, releasing right gives 0 and ends it. The control still hears that last release
    // through the local pointer.
    form.heldButtons_ &= ~ButtonBit(e->button);
    if (form.heldButtons_ == 0) form.captured_ = nullptr;
    const int x = static_cast<int>(e->x), y = static_cast<int>(e->y);
    control->MouseUp(MouseButton(e->button), e->state, x - control->Left(), y - control->Top());
    return TRUE;
  }

  gboolean Motion(GdkEventMotion* e) {
    // Disabled controls count here, so they get enter and leave calls although a press passes them
    // by.
    TControl* under = form.ControlAt(static_cast<int>(e->x), static_cast<int>(e->y), false);
    if (under != form.hovered_) {
      if (form.hovered_) form.hovered_->MouseLeave();
      form.hovered_ = under;
      if (under) under->MouseEnter();
    }
    return FALSE;
  }

  gboolean Leave() {
    // A leave during a held button is ignored; hover then changes with the next motion or a later
    // leave.
    if (form.hovered_ && !form.captured_) {
      TControl* exited = form.hovered_;
      form.hovered_ = nullptr;
      exited->MouseLeave();
    }
    return FALSE;
  }

  gboolean Draw(cairo_t* cr) {
    // SOURCE replaces the destination's pixels, alpha included, where the default operator would
    // blend over them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (layered) {
      cairo_set_source_surface(cr, layered, 0, 0);
      cairo_paint(cr);
      return TRUE;
    }
    // GTK clips the draw to what was queued or exposed: only that part is
    // composed again.
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    // Rounding outwards covers partly touched pixels: 10.2 to 20.1 becomes 10 to 21.
    const TRect damage = Clipped(TRect{static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1)),
                                       static_cast<int>(std::ceil(x2)), static_cast<int>(std::ceil(y2))});
    Compose(damage);
    cairo_set_source_surface(cr, composed, 0, 0);
    cairo_paint(cr);
    if (form.OnDraw) form.OnDraw(damage);
    return TRUE;
  }

  TRect Clipped(const TRect& r) const {
    return {std::clamp(r.left, 0, form.width_), std::clamp(r.top, 0, form.height_), std::clamp(r.right, 0, form.width_),
            std::clamp(r.bottom, 0, form.height_)};
  }

  // Right and bottom edges are exclusive, so rectangles that only touch, 0 to 10 and 10 to 20, do
  // not intersect.
  static bool Intersects(const TRect& a, const TRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  }

  void Compose(TRect damage) {
    // A new surface starts out transparent, so the whole form is composed, whatever the damage
    // was, and the old key scan no longer applies.
    if (!composed || cairo_image_surface_get_width(composed) != form.width_ ||
        cairo_image_surface_get_height(composed) != form.height_) {
      if (composed) cairo_surface_destroy(composed);
      composed = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, form.width_, form.height_);
      damage = TRect{0, 0, form.width_, form.height_};
      keyed.reset();
    }
    cairo_t* cr = cairo_create(composed);
    cairo_rectangle(cr, damage.left, damage.top, damage.Width(), damage.Height());
    cairo_clip(cr);
    const TColor c = form.color_;
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c >> 16 & 0xFF) / 255.0);
    cairo_paint(cr);
    // The list runs from back to front, so later controls cover earlier ones; ControlAt walks it
    // the other way.
    for (TControl* control : form.controls_) {
      if (!control->Visible()) continue;
      auto* graphic = dynamic_cast<TGraphicControl*>(control);
      if (!graphic) continue;
      // Painting comes before the damage test because erase has already taken the mark: skipping a
      // control outside the damage would lose its repaint. A hidden control keeps its mark until
      // it is visible. The mark goes before Paint, so an invalidation raised during painting sets
      // it again.
      if (dirty.erase(control) || graphic->Surface().Empty()) graphic->Paint();
      if (!Intersects(control->BoundsRect(), damage)) continue;
      if (const CairoSurface surface = SurfaceOf(graphic->Surface())) {
        cairo_set_source_surface(cr, surface.get(), control->Left(), control->Top());
        cairo_paint(cr);
      }
    }
    cairo_destroy(cr);
    // cairo must finish pending drawing before ApplyShape reads the pixel memory directly.
    cairo_surface_flush(composed);
    ApplyShape(damage);
  }

  // The region less the key-coloured pixels of what was composed; the
  // shape changes only when that set does. The key-coloured pixels are
  // found again only inside the damage; the rest are known from before.
  void ApplyShape(TRect damage) {
    if (!windowRegion && !form.colorKey_) return;
    TRegion shape;
    if (windowRegion)
      shape = *windowRegion;
    else
      shape.Union(TRect{0, 0, form.width_, form.height_});
    if (form.colorKey_) {
      // The first scan has to cover the whole form, since nothing is known about pixels outside
      // the damage.
      if (!keyed) {
        keyed.emplace();
        damage = TRect{0, 0, form.width_, form.height_};
      }
      TRegion damaged;
      damaged.Union(damage);
      // Forget what was known inside the damage; the scan below adds back the pixels that still
      // match.
      keyed->Subtract(damaged);
      // The whole word is compared, so a pixel whose colour was changed even slightly by blending
      // does not match.
      const uint32_t key = OpaqueWord(form.keyColor_);
      const unsigned char* data = cairo_image_surface_get_data(composed);
      const int stride = cairo_image_surface_get_stride(composed);
      for (const TRect& r : shape.Rectangles()) {
        const int x0 = std::max(r.left, damage.left), x1 = std::min(r.right, damage.right);
        for (int y = std::max(r.top, damage.top); y < std::min(r.bottom, damage.bottom); ++y) {
          const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
          // Collects runs instead of single pixels: matches at 3, 4, 5 and 9 become the rectangles
          // 3 to 6 and 9 to 10, one row high.
          for (int x = x0; x < x1;) {
            while (x < x1 && row[x] != key) ++x;
            const int start = x;
            while (x < x1 && row[x] == key) ++x;
            if (x > start) keyed->Union(TRect{start, y, x, y + 1});
          }
        }
      }
      // Works on a copy, so `keyed` still knows the pixels under a widget when that widget is
      // hidden later.
      TRegion cut = *keyed;
      // A real widget shown over the form covers what was composed there.
      for (const auto& [widget, rect] : widgets)
        if (gtk_widget_get_visible(widget)) {
          TRegion covered;
          covered.Union(rect);
          cut.Subtract(covered);
        }
      shape.Subtract(cut);
    }
    if (appliedShape && *appliedShape == shape) return;
    gtk_widget_shape_combine_region(window, shape.Handle());
    // The input shape follows the visible one, so clicks on the cut-out parts go to whatever lies
    // below the window.
    gtk_widget_input_shape_combine_region(window, shape.Handle());
    appliedShape = std::move(shape);
  }

  void QueueDraw(const TRect& r) {
    // Before the area is realized there is no window to queue on; the dirty marks stay and are
    // used at the first draw.
    if (gtk_widget_get_realized(area))
      gtk_widget_queue_draw_area(area, r.left, r.top, r.Width(), r.Height());
  }
};

TForm::TForm(TForm* owner) : owner_(owner), window_(std::make_unique<TFormWindow>(*this)) {
  if (!mainForm) mainForm = this;
  // The owner's window must already exist, as the new one is made transient for it.
  window_->Create(owner ? GTK_WINDOW(owner->window_->window) : nullptr);
}

TForm::~TForm() {
  if (mainForm == this) mainForm = nullptr;
}

void TForm::SetCaption(const std::u16string& caption) {
  gtk_window_set_title(GTK_WINDOW(window_->window), Utf16ToUtf8(caption).c_str());
}

// Only the sizes change here; Compose notices the mismatch and builds a new surface at the next
// draw.
void TForm::SetClientSize(int width, int height) {
  width_ = width;
  height_ = height;
  gtk_widget_set_size_request(window_->area, width, height);
  gtk_window_resize(GTK_WINDOW(window_->window), width, height);
  Invalidate();
}

void TForm::SetColor(TColor color) {
  color_ = color;
  Invalidate();
}

void TForm::SetTransparentColor(bool on, TColor value) {
  colorKey_ = on;
  keyColor_ = value;
  // The stored region was found with the old key colour, so the next draw scans the whole form
  // again.
  window_->keyed.reset();
  Invalidate();
}

// The new control goes on top of the others. The form stores only its address and does not own it.
void TForm::InsertControl(TControl& control) {
  controls_.push_back(&control);
  control.OnInvalidate = [this](TControl& c) { ControlChanged(c); };
  window_->dirty.insert(&control);
  ControlChanged(control);
}

void TForm::RemoveControl(TControl& control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), &control), controls_.end());
  control.OnInvalidate = nullptr;
  window_->dirty.erase(&control);
  window_->shownBounds.erase(&control);
  // Clearing both pointers keeps later mouse events from reaching a control that may be gone.
  if (captured_ == &control) captured_ = nullptr;
  if (hovered_ == &control) hovered_ = nullptr;
  window_->QueueDraw(control.BoundsRect());
}

void TForm::SendToBack(TControl& control) {
  auto it = std::find(controls_.begin(), controls_.end(), &control);
  if (it == controls_.end()) return;
  controls_.erase(it);
  // The front of the list is painted first and hit-tested last.
  controls_.insert(controls_.begin(), &control);
  Invalidate();
}

void TForm::ControlChanged(TControl& control) {
  window_->dirty.insert(&control);
  // The control's rectangle, and its old one when it moved or was resized.
  const TRect now = control.BoundsRect();
  // A control moved from 0..20 to 10..30 queues both rectangles, so the strip it left is composed
  // again; a control seen for the first time has no old place to clear.
  auto [shown, first] = window_->shownBounds.try_emplace(&control, now);
  if (!first && !(shown->second == now)) window_->QueueDraw(shown->second);
  shown->second = now;
  window_->QueueDraw(now);
}

TControl* TForm::ControlAt(int x, int y, bool enabledOnly) const {
  // Searches from the top control down. With `enabledOnly` a disabled control is passed over, and
  // a control beneath it can take the press.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (!c->Visible() || (enabledOnly && !c->Enabled())) continue;
    if (x >= c->Left() && y >= c->Top() && x < c->Left() + c->Width() && y < c->Top() + c->Height()) return c;
  }
  return nullptr;
}

bool TForm::GetWindowRect(TRect& rect) const {
  int left = window_->left, top = window_->top;
  // Without a configure event so far, GTK is asked instead; if the window is not realized either,
  // `rect` stays untouched and the result is false.
  if (!window_->hasPosition) {
    if (!gtk_widget_get_realized(window_->window)) return false;
    gtk_window_get_position(GTK_WINDOW(window_->window), &left, &top);
  }
  rect = {left, top, left + width_, top + height_};
  return true;
}

void TForm::SetPosition(int left, int top) {
  // A move to the same place may bring no configure event, and the waiting request would then hide
  // a later real move to that spot.
  if (window_->hasPosition && window_->left == left && window_->top == top) return;
  window_->requested = std::make_pair(left, top);
  gtk_window_move(GTK_WINDOW(window_->window), left, top);
}

void TForm::Show() { gtk_widget_show(window_->window); }
void TForm::Hide() { gtk_widget_hide(window_->window); }
bool TForm::Visible() const { return gtk_widget_get_visible(window_->window); }
bool TForm::Enabled() const { return gtk_widget_is_sensitive(window_->window); }
void TForm::Minimize() { gtk_window_iconify(GTK_WINDOW(window_->window)); }

// The window is only hidden, so the form can be shown again. gtk_main_quit needs a running loop,
// hence the test of its level.
void TForm::Close() {
  Hide();
  if (this == mainForm) {
    mainFormClosed = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }
}

void TForm::Invalidate() { window_->QueueDraw(TRect{0, 0, width_, height_}); }

// Copies the pixels, so the caller's bitmap may change afterwards. From here on Draw shows this
// copy and no longer composes the controls.
void TForm::UpdateLayered(const TBitmap& premultiplied) {
  if (window_->layered) cairo_surface_destroy(window_->layered);
  window_->layered = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, premultiplied.Width(), premultiplied.Height());
  if (const CairoSurface surface = SurfaceOf(premultiplied)) {
    cairo_t* cr = cairo_create(window_->layered);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface.get(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  const TRegion opaque = OpaqueRegion(premultiplied);
  gtk_widget_input_shape_combine_region(window_->window, opaque.Handle());
  // Without a compositor the alpha cannot be shown, so the window itself is cut to the same
  // region.
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window_->window)))
    gtk_widget_shape_combine_region(window_->window, opaque.Handle());
  Invalidate();
}

void TForm::SetWindowRgn(TRegion region) {
  window_->windowRegion = std::move(region);
  window_->appliedShape.reset();
  // Key-coloured pixels were searched only inside the old region, so a different one needs a full
  // scan.
  window_->keyed.reset();
  Invalidate();
}

void* TForm::NativeHandle() const { return window_->window; }

void TForm::PlaceWidget(void* widget, const TRect& rect) {
  GtkWidget* w = GTK_WIDGET(widget);
  // The widget keeps its full size inside a clipping frame cut to the client
  // area: a widget reaching past the edge would otherwise grow the window
  // beyond the form, off the other layer.
  const TRect visible{std::clamp(rect.left, 0, width_), std::clamp(rect.top, 0, height_),
                      std::clamp(rect.right, 0, width_), std::clamp(rect.bottom, 0, height_)};
  GtkWidget* frame = gtk_layout_new(nullptr, nullptr);
  gtk_layout_set_size(GTK_LAYOUT(frame), static_cast<guint>(std::max(rect.Width(), 0)),
                      static_cast<guint>(std::max(rect.Height(), 0)));
  gtk_widget_set_size_request(frame, std::max(visible.Width(), 0), std::max(visible.Height(), 0));
  gtk_widget_set_size_request(w, rect.Width(), rect.Height());
  gtk_layout_put(GTK_LAYOUT(frame), w, rect.left - visible.left, rect.top - visible.top);
  // The frame shows exactly when the widget does.
  g_object_bind_property(w, "visible", frame, "visible", G_BINDING_SYNC_CREATE);
  gtk_fixed_put(GTK_FIXED(window_->fixed), frame, visible.left, visible.top);
  // The cut rectangle is kept, as ApplyShape uses it to leave the shape whole under a visible
  // widget.
  window_->widgets.emplace_back(w, visible);
}

// By default the whole window is client area, so each press goes on to the controls; HTCAPTION
// would start a window drag instead.
THitTest TForm::WMNCHitTest(int, int) { return HTCLIENT; }

namespace Application {

bool Initialize() {
  // Takes effect only when set before GDK opens its display, so it must precede gtk_init_check.
  gdk_set_allowed_backends("x11");
  // The forms draw with cairo into images and never use OpenGL; without
  // this, GDK loads the system's GL driver (Mesa's software renderer with
  // LLVM, some 50 MB resident) only to pick visuals. GDK reads the setting
  // while it starts; it is taken back at once, so the started game does not
  // inherit it.
  const bool ownSetting = !g_getenv("GDK_GL");
  // A value the user has set is neither replaced nor removed.
  if (ownSetting) g_setenv("GDK_GL", "disable", TRUE);
  const bool started = gtk_init_check(nullptr, nullptr);
  if (ownSetting) g_unsetenv("GDK_GL");
  return started;
}

void Run() {
  // If the main form was closed earlier, its quit call was skipped, and the loop would have
  // nothing left to end it.
  if (!mainFormClosed) gtk_main();
}

TForm* MainForm() { return mainForm; }

void Flush() {
  // Sends requests still waiting in the client's buffer without needing the main loop; there is no
  // display before a successful start.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace Application
