/* The yardstick for the window's start: the least a WebKitGTK program does to show a page
 * like ours. A 1540x950 window, centred, showing a static page whose left block has the
 * assistant's sidebar blue and width. WebKit's defaults throughout, except what the
 * assistant's window runtime sets for its whole process (compositing off), so both sides
 * pay for the same rendering path.
 *   bare-webkit            (DISPLAY set; runs until its window closes or it is ended) */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char Page[] =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>bare</title>"
    "<style>html,body{margin:0;height:100%}"
    ".sidebar{position:fixed;left:0;top:0;bottom:0;width:18%;background:#488eff}</style></head>"
    "<body><div class='sidebar'></div></body></html>";

int main(int argc, char** argv) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1540, 950);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), Page, "http://localhost/");
  gtk_main();
  return 0;
}
