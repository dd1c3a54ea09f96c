// The start's floor: the least a GTK 3 + WebKitGTK program does to show a page. It maps a window of the size and
// place of Sorvel's first window and loads a one-line page whose background is the colour the start bench waits
// for (bench/normal-start.mjs), so that both programs are timed by the same pixels.
//
// The bench's X server has software OpenGL only, where Sorvel draws its web views without GPU compositing
// (src/shell/web_rendering.cpp); the floor does the same, the cheaper of the two there.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

enum { WIDTH = 1380, HEIGHT = 900 };

static const char page[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
    "html,body{margin:0;height:100%;background:#1d232a;color:#c9d1d9;font:13px sans-serif}"
    "</style></head><body>Start floor</body></html>";

static gboolean closed(GtkWidget* window, GdkEvent* event, gpointer data) {
    (void)window;
    (void)event;
    (void)data;
    gtk_main_quit();
    return FALSE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Start floor");
    gtk_window_set_default_size(GTK_WINDOW(window), WIDTH, HEIGHT);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "delete-event", G_CALLBACK(closed), NULL);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
