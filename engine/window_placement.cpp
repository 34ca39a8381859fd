// Placement and attributes of engine::window: the document's window attributes, showing a window
// only once its document has painted and at its place, window states, caption drags and files
// dropped from the desktop.
#include "engine/window_impl.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/web_context.h"
#include "engine/window_document.h"

namespace engine {

namespace {

// Parses "757ppx", "320px", "480" and the like: the leading number; nothing when none.
std::optional<int> length_attribute(const value* v) {
  if (!v || !v->is_string() || v->get_string().empty()) return std::nullopt;
  const std::string& text = v->get_string();
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(number) || number < 0 || number > 100000) return std::nullopt;
  return static_cast<int>(std::lround(number));
}

// The bytes of a document of the window's archive ("this://app/NAME") or of a file; nothing for
// other addresses or when there is none.
std::optional<std::string> bytes_at(const archive& docs, const std::string& address) {
  if (const auto name = detail::archive_entry_name(address)) {
    const auto found = docs.find(*name);
    if (!found) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(found->data()), found->size());
  }
  if (address.rfind("file://", 0) != 0) return std::nullopt;
  gchar* path = g_filename_from_uri(address.c_str(), nullptr, nullptr);
  if (!path) return std::nullopt;
  gchar* contents = nullptr;
  gsize size = 0;
  const bool read = g_file_get_contents(path, &contents, &size, nullptr);
  g_free(path);
  if (!read) return std::nullopt;
  std::string bytes(contents, size);
  g_free(contents);
  return bytes;
}

GdkPixbuf* load_icon(const archive& docs, const std::string& address) {
  const auto bytes = bytes_at(docs, address);
  if (!bytes) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window behaviour

// Answers the size given to the window ({width, height}), so that the page can wait until it has
// it before it paints; undefined when the document asked for none.
value window::impl::apply_window_attributes(const value& attributes) {
  value given_size = apply_appearance(attributes);
  ready = true;
  // Mapped now, once GTK has its size and place as for any first showing.
  if (show_pending) stage();
  // The observer may run script in this page, which waits in this very call: run it afterwards.
  poster->post([](page_caller& caller) {
    auto& ready_window = static_cast<window&>(caller);
    if (auto& observer = detail::document_ready_observer()) observer(ready_window);
    // A copy: the handler may replace itself.
    if (auto handler = ready_window.impl_->ready_handler) handler();
  });
  return given_size;
}

value window::impl::apply_appearance(const value& attributes) {
  apply_resizable(attributes);
  value given_size = apply_size(attributes);
  if (read_text(attributes, "frame") == "extended") gtk_window_set_decorated(GTK_WINDOW(toplevel), FALSE);
  apply_icon(read_text(attributes, "icon"));
  apply_title(attributes);
  if (read_text(attributes, "alignment") == "5") centre_on_screen(attributes);
  return given_size;
}

void window::impl::apply_resizable(const value& attributes) {
  GtkWindow* gw = GTK_WINDOW(toplevel);
  if (fixed_by_hints) {
    // The document before asked for a fixed size after its window was shown.
    gtk_window_set_geometry_hints(gw, nullptr, nullptr, GdkWindowHints(0));
    gtk_window_set_resizable(gw, FALSE);
    fixed_by_hints = false;
  }
  const std::string resizable_text = read_text(attributes, "resizable");
  if (const value* r = attributes.find("resizable"); r && r->is_string())
    gtk_window_set_resizable(gw, resizable_text != "false" && resizable_text != "0" && resizable_text != "no");
}

value window::impl::apply_size(const value& attributes) {
  GtkWindow* gw = GTK_WINDOW(toplevel);
  const auto width = length_attribute(attributes.find("width"));
  const auto height = length_attribute(attributes.find("height"));
  const auto min_width = length_attribute(attributes.find("minWidth"));
  const auto min_height = length_attribute(attributes.find("minHeight"));
  // GTK sizes a window that cannot be resized by what its content asks for, and a view that asks
  // for nothing gets a fallback of 200 px: a small fixed box would come out taller. Such a view
  // asks for exactly the document's size; any other for its minimum (a page before may have
  // asked for more).
  const bool fixed_size = !gtk_window_get_resizable(gw) && (width || height);
  if (!fixed_size) gtk_widget_set_size_request(GTK_WIDGET(view), min_width.value_or(-1), min_height.value_or(-1));
  if (!width && !height) return value();
  int current_width = 0, current_height = 0;
  gtk_window_get_size(gw, &current_width, &current_height);
  const int w = std::max(width.value_or(current_width), min_width.value_or(1));
  const int h = std::max(height.value_or(current_height), min_height.value_or(1));
  // A window that stands on the screen already (it stopped waiting for a slow document) keeps
  // its middle where it is.
  if (shown_once && !staged && (w != current_width || h != current_height)) {
    int x = 0, y = 0;
    gtk_window_get_position(gw, &x, &y);
    gtk_window_move(gw, x + (current_width - w) / 2, y + (current_height - h) / 2);
  }
  gtk_window_set_default_size(gw, w, h);
  if (fixed_size) gtk_widget_set_size_request(GTK_WIDGET(view), w, h);
  // The toolkit keeps a shown window that cannot be resized at the size its view asks for, and
  // WebKit's view goes on asking for the size its page had: such a window takes its size as a
  // resizable one held to exactly that size.
  if (fixed_size && gtk_widget_get_visible(toplevel) && !staged) hold_at_size(w, h);
  gtk_window_resize(gw, w, h);
  value given_size = value::make_map();
  given_size.set("width", value(w));
  given_size.set("height", value(h));
  return given_size;
}

void window::impl::hold_at_size(int w, int h) {
  GtkWindow* gw = GTK_WINDOW(toplevel);
  gtk_window_set_resizable(gw, TRUE);
  GdkGeometry exactly{};
  exactly.min_width = exactly.max_width = w;
  exactly.min_height = exactly.max_height = h;
  gtk_window_set_geometry_hints(gw, nullptr, &exactly, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  fixed_by_hints = true;
}

void window::impl::apply_icon(const std::string& address) {
  if (address.empty()) return;
  if (GdkPixbuf* pixbuf = load_icon(docs, address)) {
    gtk_window_set_icon(GTK_WINDOW(toplevel), pixbuf);
    g_object_unref(pixbuf);
  }
}

void window::impl::apply_title(const value& attributes) {
  if (caption_from_native) return;
  if (const value* title = attributes.find("title"); title && title->is_string()) {
    caption = title->get_string();
    gtk_window_set_title(GTK_WINDOW(toplevel), caption.c_str());
  }
}

// Centres the window on the screen's work area, with the size the document just asked for.
void window::impl::centre_on_screen(const value& attributes) {
  GtkWindow* gw = GTK_WINDOW(toplevel);
  int w = 0, h = 0;
  gtk_window_get_size(gw, &w, &h);
  if (const auto width = length_attribute(attributes.find("width"))) w = *width;
  if (const auto height = length_attribute(attributes.find("height"))) h = *height;
  GdkDisplay* display = gtk_widget_get_display(toplevel);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  place = GdkPoint{area.x + std::max(0, (area.width - w) / 2), area.y + std::max(0, (area.height - h) / 2)};
  // A staged window goes there when it is shown.
  if (!staged) gtk_window_move(gw, place->x, place->y);
}

// A window waiting for its document to paint is mapped out of sight: WebKit paints only a page
// whose view is mapped, and the user must see neither the toolkit's blank window nor the
// half-drawn page meanwhile. A window manager pulls the windows it manages onto the screen, so
// the waiting window is one it leaves alone (override-redirect) beyond the screen's edge, and
// fully transparent where a compositor could show it anyway. Once painted it is withdrawn and
// mapped as an ordinary window at its place, its view already holding the page's picture.
void window::impl::stage() {
  if (staged || gtk_widget_get_visible(toplevel)) return;
  staged = true;
  GtkWindow* gw = GTK_WINDOW(toplevel);
  gtk_widget_set_opacity(toplevel, 0.0);
  gtk_window_set_position(gw, GTK_WIN_POS_NONE);
  gtk_widget_realize(toplevel);
  set_unmanaged(true);
  int w = 0, h = 0;
  gtk_window_get_size(gw, &w, &h);
  gtk_window_move(gw, -4 * std::max(w, 1000), -4 * std::max(h, 1000));
  // Not focused while out of sight: the user's keys stay where they are.
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_widget_show(toplevel);
}

void window::impl::set_unmanaged(bool unmanaged) {
  GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
  if (gdk_window && GDK_IS_X11_DISPLAY(gdk_window_get_display(gdk_window)))
    gdk_window_set_override_redirect(gdk_window, unmanaged);
}

// Where a window first appears: where its document asked, else centred over its parent, else
// centred on the screen.
GdkPoint window::impl::place_for(int w, int h) const {
  if (place) return *place;
  if (parent && gtk_widget_get_visible(parent->impl_->toplevel) && !parent->impl_->staged) {
    int px = 0, py = 0, pw = 0, ph = 0;
    gtk_window_get_position(GTK_WINDOW(parent->impl_->toplevel), &px, &py);
    gtk_window_get_size(GTK_WINDOW(parent->impl_->toplevel), &pw, &ph);
    return {px + (pw - w) / 2, py + (ph - h) / 2};
  }
  GdkDisplay* display = gtk_widget_get_display(toplevel);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, w, h};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return {area.x + std::max(0, (area.width - w) / 2), area.y + std::max(0, (area.height - h) / 2)};
}

void window::impl::move_to_place() {
  GtkWindow* gw = GTK_WINDOW(toplevel);
  int w = 0, h = 0;
  gtk_window_get_size(gw, &w, &h);
  const GdkPoint at = place_for(w, h);
  gtk_window_move(gw, at.x, at.y);
}

// A document that has not painted in time is shown anyway, as it asked to be shown: when it has
// not even told its attributes yet, they are read from the document itself, so that the window
// the user sees is already of its size, frame and place; the page comes in as it draws.
void window::impl::present_unpainted() {
  if (!ready) {
    const gchar* address = webkit_web_view_get_uri(view);
    const auto bytes = address ? bytes_at(docs, address) : std::nullopt;
    const value size = bytes ? apply_appearance(detail::window_attributes_of_document(*bytes)) : value();
    // Without its page, the view asks for no size the toolkit would hold a fixed window to.
    if (size.is_map() && !gtk_window_get_resizable(GTK_WINDOW(toplevel)))
      hold_at_size(static_cast<int>(read_int(size, "width")), static_cast<int>(read_int(size, "height")));
  }
  present();
}

void window::impl::present() {
  show_pending = false;
  if (show_timeout) g_source_remove(show_timeout);
  show_timeout = 0;
  if (closed) return;
  GtkWindow* gw = GTK_WINDOW(toplevel);
  if (staged) {
    staged = false;
    // Withdrawn and mapped again in one go: the view never reports itself hidden to its page,
    // which keeps its picture.
    reshowing = true;
    gtk_widget_hide(toplevel);
    set_unmanaged(false);
    gtk_widget_set_opacity(toplevel, 1.0);
    gtk_window_set_focus_on_map(gw, TRUE);
  }
  // The window manager is asked for the place before the window is mapped, never moved after.
  if (!shown_once) move_to_place();
  shown_once = true;
  gtk_widget_show(toplevel);
  gtk_window_present(gw);
  // The keyboard goes to the page at once (its focused element: a dialog's default button).
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (current_state == window_state::hidden) report_state(window_state::normal);
}

void window::impl::set_state(window_state s) {
  GtkWindow* gw = GTK_WINDOW(toplevel);
  switch (s) {
    case window_state::normal:
      gtk_window_unfullscreen(gw);
      gtk_window_unmaximize(gw);
      gtk_window_deiconify(gw);
      if (!closed) gtk_widget_show(toplevel);
      break;
    case window_state::minimised: gtk_window_iconify(gw); break;
    case window_state::maximised:
      if (!closed) gtk_widget_show(toplevel);
      gtk_window_maximize(gw);
      break;
    case window_state::hidden: gtk_widget_hide(toplevel); break;
    case window_state::full_screen:
      if (!closed) gtk_widget_show(toplevel);
      gtk_window_fullscreen(gw);
      break;
  }
  // Without a window manager the requests above may never come back as state events; the window
  // is in the asked state as far as the page can tell.
  report_state(s);
}

void window::impl::report_state(window_state s) {
  current_state = s;
  const int number = detail::page_state_number(s);
  if (number == reported_state) return;
  reported_state = number;
  notify_page("dispatchWindowEvent", {value("statechange"), value(number)});
}

gboolean window::impl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* me = static_cast<impl*>(data);
  const GdkWindowState s = event->new_window_state;
  // A window shown after waiting out of sight is unmapped for a moment, which the toolkit reports
  // as withdrawn or minimised; the page must not hear of it. Only the program withdraws its
  // windows otherwise, and it reports that itself.
  if (me->reshowing || (s & GDK_WINDOW_STATE_WITHDRAWN)) return FALSE;
  window_state now = window_state::normal;
  if (s & GDK_WINDOW_STATE_ICONIFIED) now = window_state::minimised;
  else if (s & GDK_WINDOW_STATE_FULLSCREEN) now = window_state::full_screen;
  else if (s & GDK_WINDOW_STATE_MAXIMIZED) now = window_state::maximised;
  if (me->closed) return FALSE;
  me->report_state(now);
  return FALSE;
}

gboolean window::impl::on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<impl*>(data)->reshowing = false;
  return FALSE;
}

gboolean window::impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<impl*>(data)->self.close(value());
  return TRUE;  // the object owns the widgets; they go when it is destroyed
}


void window::impl::begin_move_drag(int button) {
  if (!gtk_widget_get_realized(toplevel)) return;  // never shown: nothing to move
  GdkDisplay* display = gtk_widget_get_display(toplevel);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(toplevel), button, x, y, GDK_CURRENT_TIME);
}

// Files dragged from the desktop: the view takes text/uri-list drops itself (WebKit would
// otherwise navigate to the file) and hands the addresses to the page.
namespace {

// A drag from another program (the desktop, a file manager) offering addresses; drags inside the
// page (a link, a picture) stay WebKit's.
bool is_outside_uri_drag(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr &&
         g_list_find(gdk_drag_context_list_targets(context), gdk_atom_intern_static_string("text/uri-list"));
}

}  // namespace

gboolean window::impl::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_outside_uri_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  g_signal_stop_emission_by_name(widget, "drag-motion");
  return TRUE;
}

gboolean window::impl::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_outside_uri_drag(context)) return FALSE;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return TRUE;
}

void window::impl::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                         GtkSelectionData* data, guint, guint time, gpointer self) {
  if (!is_outside_uri_drag(context) ||
      gtk_selection_data_get_data_type(data) != gdk_atom_intern_static_string("text/uri-list"))
    return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> addresses;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u)
      if (g_str_has_prefix(*u, "file://")) addresses.emplace_back(*u);
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !addresses.empty(), FALSE, time);
  if (addresses.empty()) return;
  const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
  static_cast<impl*>(self)->self.deliver_dropped_files(addresses, static_cast<int>(x / zoom), static_cast<int>(y / zoom));
}

}  // namespace engine
