// The yardstick of the start-up bench: a bare WebKitGTK window of the main screen's size, centred,
// loading a small page that paints the colours the bench looks for at the same places as the main
// screen (caption band, tab strip, workbench, the add picture). Nothing of our engine is in it; it
// paints as the program does, without GL compositing, so that the two are measured like for like.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr int width = 1264;
constexpr int height = 761;

constexpr const char* page = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bare</title><style>
  html, body { margin: 0; height: 100%; background: #F4F3FF; font: 14px sans-serif; }
  .caption { height: 48px; line-height: 48px; padding-left: 54px; }
  .strip { position: absolute; left: 12px; top: 48px; width: 126px; bottom: 12px; background: #D8D7FF; border-radius: 4px; }
  .bench { position: absolute; left: 150px; top: 48px; width: 260px; bottom: 12px; background: #fff; border-radius: 4px; }
  .list { position: absolute; left: 422px; right: 12px; top: 48px; bottom: 12px; background: #fff; border-radius: 4px; }
  .add { position: absolute; left: 415px; top: 323px; width: 48px; height: 48px; border-radius: 24px; background: #7462DF; }
</style></head><body>
  <div class="caption">bare WebKitGTK window</div>
  <div class="strip"></div><div class="bench"></div><div class="list"><div class="add"></div></div>
</body></html>)HTML";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, width, height};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "file:///");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
