// The frameless window's frame: resizing from a thin band along the window's edges
// (an undecorated GTK window has no border to grab) and moving the window from the
// page's drag regions.
#include <algorithm>

#include "shell_internal.hpp"

namespace mirelo::desktop::shell {
namespace {

constexpr int kEdge = 6; // width of the resize band, in logical pixels

// The edge under a point of the window, or -1 when the point is inside.
int edge_at(GtkWidget* widget, double x, double y) {
    // A point counts as an edge within kEdge of a side: in a widget 800 wide, x below 6 is left
    // and x from 794 on is right, while 6 and 793 are inside.
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const bool left = x < kEdge;
    const bool right = x >= width - kEdge;
    const bool top = y < kEdge;
    const bool bottom = y >= height - kEdge;
    // Corners are tested before the plain sides because a corner point sets two flags: (3, 2) is
    // both top and left and would otherwise come out as north.
    if (top && left) {
        return GDK_WINDOW_EDGE_NORTH_WEST;
    }
    if (top && right) {
        return GDK_WINDOW_EDGE_NORTH_EAST;
    }
    if (bottom && left) {
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    }
    if (bottom && right) {
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    if (top) {
        return GDK_WINDOW_EDGE_NORTH;
    }
    if (bottom) {
        return GDK_WINDOW_EDGE_SOUTH;
    }
    if (left) {
        return GDK_WINDOW_EDGE_WEST;
    }
    if (right) {
        return GDK_WINDOW_EDGE_EAST;
    }
    return -1;
}

// Expects a real edge. East shares the default branch, so -1 would also get an east cursor;
// on_motion filters that value out before calling.
const char* cursor_name(int edge) {
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
        return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
        return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
        return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
        return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
        return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
        return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
        return "w-resize";
    default:
        return "e-resize";
    }
}

// Asked again on each motion and primary press, since the window's state can change while it runs.
// The fullscreen flag is read from the GdkWindow, which exists only once the widget is realized;
// before that the answer is false.
bool resizable_now(Window& w) {
    GtkWindow* window = GTK_WINDOW(w.window);
    if (!gtk_window_get_resizable(window) || gtk_window_is_maximized(window)) {
        return false;
    }
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    return gdk != nullptr && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

// Does nothing unless an edge cursor is showing, so on_motion and on_leave may call it freely. A
// null saved cursor is valid: the GdkWindow then goes back to its parent's cursor.
void show_page_cursor(Window& w, GdkWindow* gdk) {
    if (!w.edge_cursor) {
        return;
    }
    gdk_window_set_cursor(gdk, w.saved_cursor);
    g_clear_object(&w.saved_cursor);
    w.edge_cursor = false;
}

// Motion over the resize band shows a resize cursor and is kept from the page.
gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    const int edge = resizable_now(w) ? edge_at(widget, event->x, event->y) : -1;
    // While a press that began on the page is held, motion over the band still goes to the page,
    // so a text selection dragged to the window's edge is not cut off.
    if (edge < 0 || w.press.down) {
        show_page_cursor(w, gdk);
        return FALSE;
    }
    // Saved only on the way into the band. Moving from one edge to another would otherwise store a
    // resize cursor as the page's own.
    if (!w.edge_cursor) {
        GdkCursor* current = gdk_window_get_cursor(gdk);
        // The getter lends its cursor, and setting the edge cursor drops the GdkWindow's reference
        // to it; the extra one keeps it alive until show_page_cursor releases it.
        w.saved_cursor = current ? GDK_CURSOR(g_object_ref(current)) : nullptr;
        w.edge_cursor = true;
    }
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(edge));
    gdk_window_set_cursor(gdk, cursor);
    if (cursor) {
        g_object_unref(cursor);
    }
    return TRUE;
}

gboolean on_leave(GtkWidget* widget, GdkEventCrossing*, gpointer data) {
    show_page_cursor(*static_cast<Window*>(data), gtk_widget_get_window(widget));
    return FALSE;
}

gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    // GDK sends a double click's second press as a normal press plus a GDK_2BUTTON_PRESS event;
    // the type check drops the extra one.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) {
        return FALSE;
    }
    const int edge = resizable_now(w) ? edge_at(widget, event->x, event->y) : -1;
    // A press on the band is handed to the window manager and kept from the page. It is not
    // recorded in w.press, so start_window_drag cannot turn it into a move.
    if (edge >= 0) {
        gtk_window_begin_resize_drag(GTK_WINDOW(w.window), static_cast<GdkWindowEdge>(edge),
                                     static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root),
                                     static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }
    // Root coordinates and time are stored because the move starts later, from start_window_drag,
    // when this event is gone. Returning FALSE lets the page see the press too.
    w.press = {true, event->button, static_cast<gint>(event->x_root),
               static_cast<gint>(event->y_root), event->time};
    return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (event->button == GDK_BUTTON_PRIMARY) {
        w.press.down = false;
    }
    return FALSE;
}

} // namespace

// Needs both w.view and w.window set, and w must outlive the view's signals. Handlers connected
// this way run before the web view's own, which is why returning TRUE keeps an event from the
// page.
void connect_window_frame(Window& w) {
    GtkWidget* view = GTK_WIDGET(w.view);
    gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                    GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), &w);
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), &w);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), &w);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), &w);
}

// With no monitor or an empty work area, the settings' sizes are used unfitted.
void fit_to_monitor(GtkWindow* window, const WindowSettings& s) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    WindowSize size{s.width, s.height};
    WindowSize minimum{s.min_width, s.min_height};
    if (monitor != nullptr) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        if (area.width > 0 && area.height > 0) {
            size = fit_to_work_area(size, minimum, {area.width, area.height});
            // On a screen smaller than the minimum the window may be as small as the screen.
            minimum = {std::min(minimum.width, area.width), std::min(minimum.height, area.height)};
        }
    }
    gtk_window_set_default_size(window, size.width, size.height);
    GdkGeometry geometry{};
    geometry.min_width = minimum.width;
    geometry.min_height = minimum.height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// Uses up the recorded press: a second call before the next press returns false. The flag is
// cleared here because the window manager takes over the pointer and the release may never reach
// on_release.
bool start_window_drag(Window& w) {
    if (!w.press.down) {
        return false;
    }
    w.press.down = false;
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(w.press.button),
                               w.press.x_root, w.press.y_root, w.press.time);
    return true;
}

} // namespace mirelo::desktop::shell

namespace mirelo::desktop {

// Width and height are fitted separately. A size that fits is kept, even one equal to the area. A
// larger one becomes the area less the margin, but not under the minimum, itself capped at the
// area: wanted 1400 and minimum 1200 in an area of 1000 give 1000.
WindowSize fit_to_work_area(WindowSize wanted, WindowSize minimum, WindowSize area) {
    auto fit = [](int want, int least, int room) {
        if (want <= room) {
            return want;
        }
        return std::max(room - kWorkAreaMargin, std::min(least, room));
    };
    return {fit(wanted.width, minimum.width, area.width),
            fit(wanted.height, minimum.height, area.height)};
}

} // namespace mirelo::desktop
