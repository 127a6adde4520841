/* Times how long until a top-level window is mapped, as the X server sees it.
 * Run without a window manager, so top-level windows are reported on the
 * root window. Built by scripts/bench-tray.sh.
 *
 *   map_probe start NAME PROGRAM [ARGS...]
 *       starts PROGRAM and prints "<milliseconds> <pid>" once a window whose
 *       _NET_WM_NAME begins with NAME is mapped; PROGRAM keeps running.
 *   map_probe key NAME
 *       with that window shown: presses Control-Alt-Super-C with xdotool
 *       until it is unmapped, then presses it again and prints the
 *       milliseconds from starting xdotool to the window's map.
 *
 * Each wait ends after MAP_PROBE_TIMEOUT_MS (default 10000) milliseconds:
 * the probe then says what it waited for and who holds the hot key's grab
 * on the root window, and exits with status 3.
 */
#define _POSIX_C_SOURCE 200809L
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t atom = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return atom;
}

static int named(xcb_connection_t* c, xcb_window_t w, const char* prefix) {
    static xcb_atom_t net_wm_name, utf8;
    if (!net_wm_name) {
        net_wm_name = intern(c, "_NET_WM_NAME");
        utf8 = intern(c, "UTF8_STRING");
    }
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, net_wm_name, utf8, 0, 256), NULL);
    int match = 0;
    if (r) {
        int length = xcb_get_property_value_length(r);
        size_t n = strlen(prefix);
        match = length >= (int)n && memcmp(xcb_get_property_value(r), prefix, n) == 0;
        free(r);
    }
    return match;
}

static double deadline_ms = 0;
static double limit_ms = 10000;
/* The program started, ended if it never shows its window. */
static pid_t child = 0;

/* Whether anyone holds Control-Alt-Super and the key of C grabbed on the
 * root window: a grab of our own fails with BadAccess when someone does. */
static const char* grab_holder(xcb_connection_t* c, xcb_window_t root) {
    const uint16_t modifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_grab_key_checked(c, 1, root, modifiers, 54, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (error) {
        free(error);
        return "another client holds the hot key's grab";
    }
    xcb_ungrab_key(c, 54, root, modifiers);
    xcb_flush(c);
    return "nobody holds the hot key's grab (the program never grabbed it, or lost it)";
}

/* Waits for a map (or unmap) of a window named NAME; returns it, or ends
 * the probe once the deadline has passed. */
static xcb_window_t wait_for(xcb_connection_t* c, const char* name, int map) {
    for (;;) {
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (!e) {
            if (xcb_connection_has_error(c)) {
                fprintf(stderr, "map_probe: the X connection broke\n");
                exit(1);
            }
            double left = deadline_ms - now_ms();
            if (left <= 0) {
                xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
                fprintf(stderr, "map_probe: no %s of a window named \"%s\" within %.0f ms; %s\n",
                        map ? "map" : "unmap", name, limit_ms, grab_holder(c, root));
                if (child > 0) kill(child, SIGTERM);
                exit(3);
            }
            struct pollfd entry = {xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&entry, 1, (int)(left + 1));
            continue;
        }
        int type = e->response_type & 0x7f;
        xcb_window_t w = XCB_WINDOW_NONE;
        if (map && type == XCB_MAP_NOTIFY) w = ((xcb_map_notify_event_t*)e)->window;
        if (!map && type == XCB_UNMAP_NOTIFY) w = ((xcb_unmap_notify_event_t*)e)->window;
        free(e);
        if (w != XCB_WINDOW_NONE && named(c, w, name)) return w;
    }
}

/* The child's output goes nowhere: whoever reads the probe's output must
 * not wait for a program that keeps running. */
static pid_t spawn(char** argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

static pid_t press(void) {
    char* argv[] = {"xdotool", "key", "ctrl+alt+super+c", NULL};
    return spawn(argv);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: map_probe start NAME PROGRAM [ARGS...] | map_probe key NAME\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "map_probe: no display\n");
        return 1;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    const char* name = argv[2];
    const char* timeout = getenv("MAP_PROBE_TIMEOUT_MS");
    if (timeout && atof(timeout) > 0) limit_ms = atof(timeout);

    if (strcmp(argv[1], "start") == 0 && argc >= 4) {
        double start = now_ms();
        deadline_ms = start + limit_ms;
        pid_t pid = spawn(argv + 3);
        child = pid;
        wait_for(c, name, 1);
        printf("%.1f %d\n", now_ms() - start, (int)pid);
        return 0;
    }
    if (strcmp(argv[1], "key") == 0) {
        deadline_ms = now_ms() + limit_ms;
        waitpid(press(), NULL, 0);
        wait_for(c, name, 0);
        nanosleep(&(struct timespec){0, 200 * 1000 * 1000}, NULL);
        double start = now_ms();
        deadline_ms = start + limit_ms;
        pid_t pid = press();
        wait_for(c, name, 1);
        double elapsed = now_ms() - start;
        waitpid(pid, NULL, 0);
        printf("%.1f\n", elapsed);
        return 0;
    }
    fprintf(stderr, "map_probe: unknown mode %s\n", argv[1]);
    return 2;
}
