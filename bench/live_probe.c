/* Writes a transcript as Claude Code does while watching a window follow
 * it. Built by scripts/bench-live.sh.
 *
 *   live_probe WINDOW TRANSCRIPT SOURCE SECONDS BYTES
 *
 * Appends the lines of SOURCE (a transcript; title lines left out, every
 * "timestamp" set to now) to TRANSCRIPT, paced so that BYTES are written in
 * SECONDS, and once a second a title line "Step N", which is what changes
 * on the receipt. Meanwhile it reads the window's image every 50 ms below
 * its header: the rows that a title changes are found first, by writing
 * one title and comparing the settled images before and after.
 *
 * A title is written only once the one before it is shown (and between
 * 0.2 and 1 s later), so the first change of those rows after a title was
 * written is that title coming up: the time from writing it to then is how
 * far behind the receipt was (to within the 20 ms between two looks).
 * Printed as
 *   titles N  lines L  bytes B  behind_max_s X  behind_median_s Y  unseen U
 * where U titles did not come up within 10 s.
 */
#define _POSIX_C_SOURCE 200809L
#include <xcb/xcb.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static void pause_ms(int ms) { nanosleep(&(struct timespec){ms / 1000, (ms % 1000) * 1000000L}, NULL); }

static xcb_connection_t* c;
static xcb_window_t window;
static int width, height, top, bottom;

/* The image of rows [from, to) of the window, hashed (FNV-1a); 0 when it
 * cannot be read. */
static uint64_t rows_hash(int from, int to, uint8_t** copy, size_t* size) {
    if (to <= from) return 0;
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, (int16_t)from, (uint16_t)width,
                         (uint16_t)(to - from), ~0u),
        NULL);
    if (!r) return 0;
    const uint8_t* data = xcb_get_image_data(r);
    int n = xcb_get_image_data_length(r);
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < n; ++i) h = (h ^ data[i]) * 1099511628211ull;
    if (copy) {
        *copy = malloc((size_t)n);
        memcpy(*copy, data, (size_t)n);
        *size = (size_t)n;
    }
    free(r);
    return h;
}

/* Waits until the whole window has not changed for a second; its image. */
static uint8_t* settled(size_t* size) {
    uint8_t* image = NULL;
    uint64_t last = rows_hash(0, height, NULL, NULL);
    double since = now_s();
    while (now_s() - since < 1.0) {
        pause_ms(50);
        uint64_t h = rows_hash(0, height, NULL, NULL);
        if (h != last) {
            last = h;
            since = now_s();
        }
    }
    rows_hash(0, height, &image, size);
    return image;
}

static FILE* out;
static char* stamp(char* line) {
    /* "timestamp":"2026-12-15T09:00:00.000Z" gets the time of now. */
    char* at = strstr(line, "\"timestamp\":\"");
    if (at && strlen(at) >= 13 + 24) {
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        struct tm utc;
        gmtime_r(&t.tv_sec, &utc);
        char text[96];
        snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                 utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, t.tv_nsec / 1000000);
        memcpy(at + 13, text, 24);
    }
    return line;
}
static void title(int n) {
    fprintf(out, "{\"type\":\"ai-title\",\"aiTitle\":\"Step %d\"}\n", n);
    fflush(out);
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: live_probe WINDOW TRANSCRIPT SOURCE SECONDS BYTES\n");
        return 2;
    }
    window = (xcb_window_t)strtoul(argv[1], NULL, 0);
    const double seconds = atof(argv[4]);
    const double bytes = atof(argv[5]);
    c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) return 1;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), NULL);
    if (!g) return 1;
    width = g->width;
    height = g->height;
    free(g);

    /* The source's lines, titles left out. */
    FILE* source = fopen(argv[3], "r");
    if (!source) return 1;
    char** lines = NULL;
    size_t count = 0, capacity = 0, length = 0;
    char* line = NULL;
    ssize_t got;
    while ((got = getline(&line, &length, source)) > 0) {
        if (strstr(line, "\"type\":\"ai-title\"") || strstr(line, "\"type\":\"custom-title\"") ||
            strstr(line, "\"type\":\"summary\""))
            continue;
        if (count == capacity) lines = realloc(lines, (capacity = capacity ? capacity * 2 : 1024) * sizeof *lines);
        lines[count++] = strdup(line);
    }
    fclose(source);
    if (count == 0) return 1;
    out = fopen(argv[2], "a");
    if (!out) return 1;

    /* The rows a title changes. */
    size_t size_a, size_b;
    uint8_t* a = settled(&size_a);
    title(1);
    const double waited = now_s();
    while (now_s() - waited < 10) {
        size_t s;
        uint8_t* now = NULL;
        rows_hash(0, height, &now, &s);
        const int same = s == size_a && memcmp(now, a, s) == 0;
        free(now);
        if (!same) break;
        pause_ms(50);
    }
    uint8_t* b = settled(&size_b);
    if (size_a != size_b) {
        fprintf(stderr, "live_probe: the window changed size\n");
        return 1;
    }
    const size_t stride = size_a / (size_t)height;
    top = -1;
    for (int y = 0; y < height; ++y) {
        if (memcmp(a + y * stride, b + y * stride, stride) != 0) {
            if (top < 0) top = y;
            bottom = y + 1;
        }
    }
    if (top < 0) {
        fprintf(stderr, "live_probe: a new title changed nothing on the window within 10 s\n");
        return 1;
    }

    /* The minute of writing. A title is written once the one before it
     * is on the receipt (and a moment later), so the first change of its
     * row after it was written is the title itself. */
    enum { kMaxTitles = 4096 };
    static double behind[kMaxTitles];
    int titles = 0, measured = 0, unseen = 0;
    size_t next = 0, lines_written = 0;
    double total = 0;
    const double start = now_s();
    double next_title = start + 0.5, written_at = 0, next_look = start;
    int waiting = 0;
    uint64_t shown = rows_hash(top, bottom, NULL, NULL);
    unsigned seed = 1;
    for (;;) {
        const double t = now_s();
        if (t - start >= seconds && !waiting) break;
        if (t - start >= seconds + 10) break;
        if (t - start < seconds) {
            while (total < bytes * (t - start) / seconds) {
                char* l = stamp(lines[next++ % count]);
                fputs(l, out);
                total += (double)strlen(l);
                ++lines_written;
            }
            fflush(out);
            if (!waiting && t >= next_title && titles < kMaxTitles) {
                title(titles + 2);
                written_at = now_s();
                ++titles;
                waiting = 1;
            }
        }
        if (t >= next_look) {
            const uint64_t h = rows_hash(top, bottom, NULL, NULL);
            if (h != shown) {
                shown = h;
                if (waiting) {
                    behind[measured++] = now_s() - written_at;
                    waiting = 0;
                    /* The next title a little later, at no fixed phase with
                     * the reloads. */
                    seed = seed * 1103515245u + 12345u;
                    next_title = now_s() + 0.2 + (double)(seed >> 16 & 0x7fff) / 0x7fff * 0.8;
                }
            }
            if (waiting && now_s() - written_at > 10) {
                ++unseen;
                waiting = 0;
                next_title = now_s();
            }
            next_look += 0.02;
        }
        pause_ms(5);
    }
    fclose(out);

    qsort(behind, (size_t)measured, sizeof *behind, by_value);
    printf("titles %d  lines %zu  bytes %.0f  behind_max_s %.2f  behind_median_s %.2f  unseen %d\n", titles,
           lines_written, total, measured ? behind[measured - 1] : -1.0, measured ? behind[measured / 2] : -1.0,
           unseen);
    return unseen == 0 ? 0 : 1;
}
