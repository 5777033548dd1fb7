// The GTK 3 form host on X11: each form is one GtkWindow holding a fixed
// container for real widgets (the browser) and a drawing area. The
// controls are composed into a bitmap and put straight into the X window;
// GTK's own draw shows what cannot go straight. Button, motion and crossing
// events go to the form's input.
#include "forms/host/form.h"

#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "forms/host/form_compose.h"
#include "forms/surface_cairo.h"
#include "forms/timer.h"
#include "platform/strings.h"

namespace {

TForm* mainForm = nullptr;
bool mainFormClosed = false;
std::vector<TFormWindow*> changedWindows;  // windows with changes not yet shown

TMouseButton MouseButton(guint button) {
  if (button == 2) return mbMiddle;
  if (button == 3) return mbRight;
  return mbLeft;
}

// The buttons GTK reports held in an event's state.
constexpr guint kHeldButtons =
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

TButtonEvent ButtonEvent(const GdkEventButton& e) {
  TButtonEvent event;
  event.button = MouseButton(e.button);
  event.id = e.button;
  event.shift = e.state;
  event.x = static_cast<int>(e.x), event.y = static_cast<int>(e.y);
  event.screenX = static_cast<int>(e.x_root), event.screenY = static_cast<int>(e.y_root);
  event.time = e.time;
  return event;
}

}  // namespace

// The GTK side of a form: the window, a fixed container for real widgets
// (the browser) and the drawing area the controls are composed on.
struct TFormWindow final : TPointerWindow {
  TForm& form;
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* area = nullptr;
  TBitmap composed{pf24bit};            // the controls composed, form-sized
  cairo_surface_t* layered = nullptr;   // the layered content, when set
  std::optional<TRegion> keyed;            // key-coloured pixels of `composed`, once scanned
  std::optional<TRegion> windowRegion;
  std::optional<TRegion> appliedShape;
  std::vector<GtkWidget*> shapeWidgets;  // the real widgets shown when the shape was applied
  std::vector<std::pair<GtkWidget*, TRect>> widgets;
  std::vector<TRect> pending;  // changed rectangles not yet on the screen
  guint presentSource = 0;
  GC gc = nullptr;             // for the X window the form shows in, once presented
  bool hasPosition = false;
  int left = 0, top = 0;
  std::optional<std::pair<int, int>> requested;  // a move we asked for and expect back

  explicit TFormWindow(TForm& f) : form(f) {}
  ~TFormWindow() override {
    if (presentSource) g_source_remove(presentSource);
    changedWindows.erase(std::remove(changedWindows.begin(), changedWindows.end(), this), changedWindows.end());
    if (window) gtk_widget_destroy(window);
    if (layered) cairo_surface_destroy(layered);
  }

  void Create(GtkWindow* owner) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_widget_set_app_paintable(window, TRUE);
    if (owner) {
      gtk_window_set_transient_for(GTK_WINDOW(window), owner);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    }
    fixed = gtk_fixed_new();
    area = gtk_drawing_area_new();
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                    GDK_LEAVE_NOTIFY_MASK);
    gtk_fixed_put(GTK_FIXED(fixed), area, 0, 0);
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_widget_show(area);
    gtk_widget_show(fixed);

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
    g_signal_connect(window, "unrealize", G_CALLBACK(+[](GtkWidget*, TFormWindow* w) { w->FreeGc(); }), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, TFormWindow* w) {
                       w->form.WMClose();
                       return TRUE;
                     }),
                     this);
  }

  // Per-pixel alpha needs an RGBA visual. Only layered forms get one: the X
  // server composes a window of another visual than the screen's on every
  // change, which an opaque form would pay for each repaint of a control.
  void UseAlphaVisual() {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (!visual || gtk_widget_get_visual(window) == visual) return;
    const bool shown = gtk_widget_get_visible(window);
    if (gtk_widget_get_realized(window)) {
      gtk_widget_hide(window);
      gtk_widget_unrealize(window);
    }
    gtk_widget_set_visual(window, visual);
    if (shown) gtk_widget_show(window);
  }

  gboolean Configure(GdkEventConfigure* e) {
    if (requested && requested->first == e->x && requested->second == e->y) {
      requested.reset();
      left = e->x, top = e->y, hasPosition = true;
      return FALSE;
    }
    const bool moved = !hasPosition || left != e->x || top != e->y;
    left = e->x, top = e->y, hasPosition = true;
    if (moved) form.WMMove();
    return FALSE;
  }

  gboolean Press(GdkEventButton* e) {
    if (e->type != GDK_BUTTON_PRESS) return TRUE;
    // The state holds the buttons down before this one.
    form.input_.Press(ButtonEvent(*e), (e->state & kHeldButtons) != 0);
    return TRUE;
  }

  gboolean Release(GdkEventButton* e) {
    form.input_.Release(ButtonEvent(*e));
    return TRUE;
  }

  gboolean Motion(GdkEventMotion* e) {
    form.input_.Move(static_cast<int>(e->x), static_cast<int>(e->y));
    return FALSE;
  }

  gboolean Leave() {
    form.input_.Leave();
    return FALSE;
  }

  THitTest HitTest(int screenX, int screenY) override { return form.WMNCHitTest(screenX, screenY); }

  // Window managers move a window with the first button only.
  void DragWindow(const TButtonEvent& press) override {
    if (press.id == 1) gtk_window_begin_move_drag(GTK_WINDOW(window), 1, press.screenX, press.screenY, press.time);
  }

  // GTK keeps the pointer for the pressed window itself (an implicit grab)
  // until the last button is released.
  void CapturePointer() override {}
  void ReleasePointer() override {}

  gboolean Draw(cairo_t* cr) {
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
    const TRect damage = Clipped(TRect{static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1)),
                                       static_cast<int>(std::ceil(x2)), static_cast<int>(std::ceil(y2))});
    Compose(damage);
    cairo_set_source_surface(cr, SurfaceOf(composed).get(), 0, 0);
    cairo_paint(cr);
    if (form.OnDraw) form.OnDraw(damage);
    return TRUE;
  }

  TRect Clipped(const TRect& r) const {
    return {std::clamp(r.left, 0, form.width_), std::clamp(r.top, 0, form.height_), std::clamp(r.right, 0, form.width_),
            std::clamp(r.bottom, 0, form.height_)};
  }

  void Compose(TRect damage) {
    if (composed.Width() != form.width_ || composed.Height() != form.height_) {
      composed.SetSize(form.width_, form.height_);
      damage = TRect{0, 0, form.width_, form.height_};
      keyed.reset();
    }
    ComposeControls(composed.Bits(), composed.Width(), composed.Height(), form.color_, form.controls_, form.dirty_,
                    damage);
    ApplyShape(damage);
  }

  // The region less the key-coloured pixels of what was composed; the
  // shape changes only when that set does. The key-coloured pixels are
  // found again only inside the damage; the rest are known from before.
  void ApplyShape(TRect damage) {
    if (!windowRegion && !form.colorKey_) return;
    const std::vector<GtkWidget*> covering = VisibleWidgets();
    if (form.colorKey_) {
      if (!keyed) {
        keyed.emplace();
        damage = TRect{0, 0, form.width_, form.height_};
      }
      const TRegion found = KeyedPixels(damage);
      TRegion before;
      before.Union(damage);
      before.Intersect(*keyed);
      // An animating button mostly changes colours, not which pixels are
      // keyed: then the shape stands as it is.
      if (appliedShape && shapeWidgets == covering && found == before) return;
      TRegion damaged;
      damaged.Union(damage);
      keyed->Subtract(damaged);
      keyed->Union(found);
    }
    TRegion shape = BaseShape();
    if (form.colorKey_) {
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
    shapeWidgets = covering;
    if (appliedShape && *appliedShape == shape) return;
    gtk_widget_shape_combine_region(window, shape.Handle());
    gtk_widget_input_shape_combine_region(window, shape.Handle());
    appliedShape = std::move(shape);
  }

  TRegion BaseShape() const {
    if (windowRegion) return *windowRegion;
    TRegion whole;
    whole.Union(TRect{0, 0, form.width_, form.height_});
    return whole;
  }

  // The key-coloured pixels of `composed` inside the damage and the base shape.
  TRegion KeyedPixels(const TRect& damage) const {
    TRegion found;
    const uint32_t key = OpaqueWord(form.keyColor_);
    TRegion base;
    base.Union(damage);
    if (windowRegion) base.Intersect(*windowRegion);
    for (const TRect& r : base.Rectangles())
      for (int y = r.top; y < r.bottom; ++y) {
        const uint32_t* row = composed.Row(y);
        for (int x = r.left; x < r.right;) {
          while (x < r.right && row[x] != key) ++x;
          const int start = x;
          while (x < r.right && row[x] == key) ++x;
          if (x > start) found.Union(TRect{start, y, x, y + 1});
        }
      }
    return found;
  }

  std::vector<GtkWidget*> VisibleWidgets() const {
    std::vector<GtkWidget*> visible;
    for (const auto& [widget, rect] : widgets)
      if (gtk_widget_get_visible(widget)) visible.push_back(widget);
    return visible;
  }

  // Changes are gathered and shown together once the main loop is idle,
  // ahead of GTK's own redraw; a timer's tick shows its changes as soon as
  // it ends (see ShowChanges), since a turn of the loop of their own would
  // cost an animation a second wake-up for every frame.
  void QueueDraw(const TRect& r) {
    if (!gtk_widget_get_realized(area)) return;
    if (pending.empty()) changedWindows.push_back(this);
    pending.push_back(r);
    if (!presentSource && !TTimer::Ticking())
      presentSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE + 15, +[](gpointer w) {
        static_cast<TFormWindow*>(w)->presentSource = 0;
        static_cast<TFormWindow*>(w)->Present();
        return G_SOURCE_REMOVE;
      }, this, nullptr);
  }

  // A changed rectangle is composed and put straight into the X window: a
  // round of GTK's frame clock for it (a double buffer in the X server, a
  // whole draw cycle) costs several times the change itself, and an
  // animating button changes some 30 times a second. What cannot go
  // straight (a layered form, a rectangle under a real widget, a window
  // not shown yet) goes through GTK's draw.
  void Present() {
    if (presentSource) g_source_remove(presentSource);
    presentSource = 0;
    changedWindows.erase(std::remove(changedWindows.begin(), changedWindows.end(), this), changedWindows.end());
    std::vector<TRect> rects;
    rects.swap(pending);
    XImage image{};
    const bool direct = !layered && gtk_widget_get_mapped(area) && PrepareImage(image);
    for (const TRect& r : rects) {
      const TRect damage = Clipped(r);
      if (damage.Width() <= 0 || damage.Height() <= 0) continue;
      if (!direct || UnderWidget(damage)) {
        gtk_widget_queue_draw_area(area, r.left, r.top, r.Width(), r.Height());
        continue;
      }
      Compose(damage);
      GdkDisplay* display = gtk_widget_get_display(area);
      XPutImage(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gtk_widget_get_window(window)), gc, &image, damage.left,
                damage.top, damage.left, damage.top, static_cast<unsigned>(damage.Width()),
                static_cast<unsigned>(damage.Height()));
      if (form.OnDraw) form.OnDraw(damage);
    }
    if (direct) gdk_display_flush(gtk_widget_get_display(area));
  }

  // Describes `composed` as an X image for the window's visual; false when
  // the window's pixels are laid out otherwise than a bitmap's words.
  [[nodiscard]] bool PrepareImage(XImage& image) {
    // The drawing area's own GDK window lives inside the toplevel's X window.
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (!GDK_IS_X11_WINDOW(gdkWindow) || !gdk_window_has_native(gdkWindow)) return false;
    int dx = -1, dy = -1;
    if (!gtk_widget_translate_coordinates(area, window, 0, 0, &dx, &dy) || dx != 0 || dy != 0) return false;
    Visual* visual = GDK_VISUAL_XVISUAL(gdk_window_get_visual(gdkWindow));
    const int depth = gdk_visual_get_depth(gdk_window_get_visual(gdkWindow));
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
        visual->blue_mask != 0xFF)
      return false;
    if (composed.Width() != form.width_ || composed.Height() != form.height_)
      Compose(TRect{0, 0, form.width_, form.height_});
    Display* x = GDK_WINDOW_XDISPLAY(gdkWindow);
    if (!gc) gc = XCreateGC(x, GDK_WINDOW_XID(gdkWindow), 0, nullptr);
    image.width = composed.Width();
    image.height = composed.Height();
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(composed.Bits());
    // The words are in the machine's byte order; Xlib swaps them for a
    // server of the other order.
    const uint32_t one = 1;
    image.byte_order = *reinterpret_cast<const unsigned char*>(&one) ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = depth;
    image.bytes_per_line = composed.Stride();
    image.bits_per_pixel = 32;
    image.red_mask = visual->red_mask;
    image.green_mask = visual->green_mask;
    image.blue_mask = visual->blue_mask;
    return XInitImage(&image) != 0;
  }

  bool UnderWidget(const TRect& r) const {
    for (const auto& [widget, rect] : widgets)
      if (gtk_widget_get_visible(widget) && Intersects(rect, r)) return true;
    return false;
  }

  void FreeGc() {
    if (!gc) return;
    XFreeGC(GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window)), gc);
    gc = nullptr;
  }
};

TForm::TForm(TForm* owner)
    : owner_(owner), window_(std::make_unique<TFormWindow>(*this)), input_(controls_, *window_) {
  if (!mainForm) mainForm = this;
  window_->Create(owner ? GTK_WINDOW(owner->window_->window) : nullptr);
}

TForm::~TForm() {
  if (mainForm == this) mainForm = nullptr;
}

void TForm::SetCaption(const std::u16string& caption) {
  gtk_window_set_title(GTK_WINDOW(window_->window), Utf16ToUtf8(caption).c_str());
}

void TForm::SetClientSize(int width, int height) {
  width_ = width;
  height_ = height;
  gtk_widget_set_size_request(window_->area, width, height);
  gtk_window_resize(GTK_WINDOW(window_->window), width, height);
  Invalidate();
}

void TForm::SetTransparentColor(bool on, TColor value) {
  colorKey_ = on;
  keyColor_ = value;
  window_->keyed.reset();
  Invalidate();
}

bool TForm::GetWindowRect(TRect& rect) const {
  int left = window_->left, top = window_->top;
  if (!window_->hasPosition) {
    if (!gtk_widget_get_realized(window_->window)) return false;
    gtk_window_get_position(GTK_WINDOW(window_->window), &left, &top);
  }
  rect = {left, top, left + width_, top + height_};
  return true;
}

void TForm::SetPosition(int left, int top) {
  if (window_->hasPosition && window_->left == left && window_->top == top) return;
  window_->requested = std::make_pair(left, top);
  gtk_window_move(GTK_WINDOW(window_->window), left, top);
}

void TForm::Show() { gtk_widget_show(window_->window); }
void TForm::Hide() { gtk_widget_hide(window_->window); }
bool TForm::Visible() const { return gtk_widget_get_visible(window_->window); }
bool TForm::Enabled() const { return gtk_widget_is_sensitive(window_->window); }
void TForm::Minimize() { gtk_window_iconify(GTK_WINDOW(window_->window)); }

void TForm::Close() {
  Hide();
  if (this == mainForm) {
    mainFormClosed = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }
}

void TForm::Invalidate() { window_->QueueDraw(TRect{0, 0, width_, height_}); }
void TForm::InvalidateArea(const TRect& rect) { window_->QueueDraw(rect); }

void TForm::UpdateLayered(const TBitmap& premultiplied) {
  window_->UseAlphaVisual();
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
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window_->window)))
    gtk_widget_shape_combine_region(window_->window, opaque.Handle());
  Invalidate();
}

void TForm::SetWindowRgn(TRegion region) {
  window_->windowRegion = std::move(region);
  window_->appliedShape.reset();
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
  window_->widgets.emplace_back(w, visible);
}

THitTest TForm::WMNCHitTest(int, int) { return HTCLIENT; }

namespace {

void ShowChanges() {
  const std::vector<TFormWindow*> windows = changedWindows;
  for (TFormWindow* window : windows) window->Present();
}

}  // namespace

namespace Application {

bool Initialize() {
  TTimer::AfterTick = ShowChanges;
  gdk_set_allowed_backends("x11");
  // The forms draw with cairo into images and never use OpenGL; without
  // this, GDK loads the system's GL driver (Mesa's software renderer with
  // LLVM, some 50 MB resident) only to pick visuals. GDK reads the setting
  // while it starts; it is taken back at once, so the started game does not
  // inherit it.
  const bool ownSetting = !g_getenv("GDK_GL");
  if (ownSetting) g_setenv("GDK_GL", "disable", TRUE);
  const bool started = gtk_init_check(nullptr, nullptr);
  if (ownSetting) g_unsetenv("GDK_GL");
  return started;
}

void Run() {
  if (!mainFormClosed) gtk_main();
}

TForm* MainForm() { return mainForm; }

void Flush() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace Application
