// Key or wheel to screen: sends input with XTest to whatever has the focus (or lies under the pointer) and times
// each event to the X server's first DAMAGE report on the root window, i.e. to pixels actually changed on screen.
//
//   screen-damage keys  COUNT GAP_MS            'x' keys, every tenth a BackSpace
//   screen-damage wheel COUNT GAP_MS X Y        wheel steps down at X,Y (pointer moved there first)
//   screen-damage pages COUNT GAP_MS            Page Down keys
//   screen-damage idle  COUNT GAP_MS            no input: what the window repaints on its own
//   screen-damage text  WORD  GAP_MS            the word's keys, one per event (lower-case letters and digits)
//
// One line per event: index, ms to first damage, ms to last damage within the gap, damage bursts (frames),
// rectangles, damaged pixels, and the bounding box "x,y,w,h". -1 where nothing was damaged.
// Rectangles of at most MIN_AREA pixels (default 64) are left out: the text caret's blink repaints a 1-2 px wide
// strip on its own timer, which would otherwise pass for the key's first frame.
// With FRAMES=1 each burst is also printed as "frame INDEX MS AREA", MS counted from the first event (for frame
// intervals while scrolling).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Damage reports closer than this belong to the same composite.
static const double burst_gap_ms = 2.0;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void drain_until(Display* display, double until) {
    struct pollfd poll_fd = {ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        const double left = until - now_ms();
        if (left <= 0) return;
        poll(&poll_fd, 1, left < 1 ? 1 : (int)left);
    }
}

int main(int argc, char** argv) {
    if (argc < 4 || (strcmp(argv[1], "keys") != 0 && strcmp(argv[1], "wheel") != 0 && strcmp(argv[1], "pages") != 0 &&
                      strcmp(argv[1], "idle") != 0 && strcmp(argv[1], "text") != 0) ||
        (strcmp(argv[1], "wheel") == 0 && argc < 6)) {
        fprintf(stderr, "usage: %s keys|pages|idle COUNT GAP_MS | text WORD GAP_MS | wheel COUNT GAP_MS X Y\n", argv[0]);
        return 2;
    }
    const char* mode = argv[1];
    const char* word = strcmp(mode, "text") == 0 ? argv[2] : NULL;
    const int count = word ? (int)strlen(word) : atoi(argv[2]);
    const int gap = atoi(argv[3]);
    const char* min_area_text = getenv("MIN_AREA");
    const long min_area = min_area_text ? atol(min_area_text) : 64;
    const int frames_wanted = getenv("FRAMES") != NULL;
    const int verbose = getenv("VERBOSE") != NULL;

    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "screen-damage: cannot open the display\n");
        return 1;
    }
    int damage_event = 0, damage_error = 0, xtest_event = 0, xtest_error = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        fprintf(stderr, "screen-damage: the display has no DAMAGE extension\n");
        return 1;
    }
    if (!XTestQueryExtension(display, &xtest_event, &xtest_error, &major, &minor)) {
        fprintf(stderr, "screen-damage: the display has no XTEST extension\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    if (strcmp(mode, "wheel") == 0) {
        XTestFakeMotionEvent(display, -1, atoi(argv[4]), atoi(argv[5]), 0);
        XSync(display, False);
    }
    const Damage damage = XDamageCreate(display, root, XDamageReportRawRectangles);
    XSync(display, False);
    const KeyCode key_x = XKeysymToKeycode(display, XK_x);
    const KeyCode key_back = XKeysymToKeycode(display, XK_BackSpace);
    const KeyCode key_page = XKeysymToKeycode(display, XK_Page_Down);
    struct pollfd poll_fd = {ConnectionNumber(display), POLLIN, 0};
    drain_until(display, now_ms() + 500);

    const double started = now_ms();
    for (int i = 0; i < count; i++) {
        if (strcmp(mode, "wheel") == 0) {
            XTestFakeButtonEvent(display, 5, True, 0);
            XTestFakeButtonEvent(display, 5, False, 0);
        } else if (word) {
            const char name[2] = {word[i], 0};
            const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(name));
            if (key == 0) {
                fprintf(stderr, "screen-damage: no key for '%s'\n", name);
                return 2;
            }
            XTestFakeKeyEvent(display, key, True, 0);
            XTestFakeKeyEvent(display, key, False, 0);
        } else if (strcmp(mode, "idle") != 0) {
            const KeyCode key = strcmp(mode, "pages") == 0 ? key_page : (i % 10 == 9 ? key_back : key_x);
            XTestFakeKeyEvent(display, key, True, 0);
            XTestFakeKeyEvent(display, key, False, 0);
        }
        XFlush(display);
        const double sent = now_ms(), end = sent + gap;
        double first = -1, last = -1, burst_at = -1e9, burst_start = -1;
        int rects = 0, bursts = 0, left_x = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
        long area = 0, burst_area = 0;
        for (;;) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != damage_event + XDamageNotify) continue;
                const XDamageNotifyEvent* notify = (const XDamageNotifyEvent*)&event;
                const double at = now_ms() - sent;
                const long pixels = (long)notify->area.width * notify->area.height;
                if (verbose)
                    fprintf(stderr, "event %d +%.1f rect %d,%d %dx%d\n", i, at, notify->area.x, notify->area.y,
                            notify->area.width, notify->area.height);
                if (pixels <= min_area) continue;
                if (at - burst_at > burst_gap_ms) {
                    if (frames_wanted && bursts > 0) printf("frame %d %.1f %ld\n", i, burst_start + (sent - started), burst_area);
                    bursts++;
                    burst_area = 0;
                    burst_start = at;
                }
                burst_at = at;
                burst_area += pixels;
                if (first < 0) first = at;
                last = at;
                rects++;
                area += pixels;
                if (notify->area.x < left_x) left_x = notify->area.x;
                if (notify->area.y < top) top = notify->area.y;
                if (notify->area.x + notify->area.width > right) right = notify->area.x + notify->area.width;
                if (notify->area.y + notify->area.height > bottom) bottom = notify->area.y + notify->area.height;
            }
            const double left = end - now_ms();
            if (left <= 0) break;
            poll(&poll_fd, 1, left < 1 ? 1 : (int)left);
        }
        if (frames_wanted && bursts > 0) printf("frame %d %.1f %ld\n", i, burst_start + (sent - started), burst_area);
        if (rects == 0)
            printf("%d -1 -1 0 0 0 -1,-1,0,0\n", i);
        else
            printf("%d %.1f %.1f %d %d %ld %d,%d,%d,%d\n", i, first, last, bursts, rects, area, left_x, top,
                   right - left_x, bottom - top);
        fflush(stdout);
    }
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return 0;
}
