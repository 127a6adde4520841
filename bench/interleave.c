/* Runs several commands in interleaved rounds and reports, for each, the
 * median wall time, the median of its per-round ratio to the first command
 * and its peak resident memory.
 *
 *   bench_interleave [-r ROUNDS] [-w WARMUP] -- CMD ARGS... --- CMD ARGS... [--- ...]
 *
 * Shared machines drift by a factor of two for minutes at a time, so
 * absolute times mean little; a ratio taken within one round, where the
 * commands ran seconds apart, holds up much better. Every round runs each
 * command once, the order reversed on every other round so that a trend in
 * the machine's speed favours no command. Standard output of the commands
 * goes to /dev/null; standard error is kept.
 *
 * Output, one tab-separated line per command, in the order given:
 *   index  median_s  q1_s  q3_s  ratio_median  ratio_q1  ratio_q3  rss_median_kb  rss_max_kb
 * where the ratio is the command's time over the first command's time in the
 * same round (1 for the first command itself).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

struct command {
    char** argv;
    double* seconds;  /* one per measured round */
    double* ratios;
    long* rssKb;
};

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int compareDoubles(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static int compareLongs(const void* a, const void* b) {
    long x = *(const long*)a, y = *(const long*)b;
    return x < y ? -1 : x > y;
}

/* The value at fraction q of the sorted values, interpolated. */
static double quantile(double* values, int count, double q) {
    qsort(values, (size_t)count, sizeof *values, compareDoubles);
    double at = q * (count - 1);
    int below = (int)at;
    if (below + 1 >= count) return values[count - 1];
    return values[below] + (values[below + 1] - values[below]) * (at - below);
}

/* Runs one command to its end; returns its wall time, stores its peak RSS. */
static double runOnce(char** argv, long* rssKb) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    double begin = now();
    int failed = posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        fprintf(stderr, "bench_interleave: cannot run %s: %s\n", argv[0], strerror(failed));
        exit(2);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("bench_interleave: wait4");
            exit(2);
        }
    }
    double elapsed = now() - begin;
    /* grep-like floors exit 1 when nothing matched; anything else is a failure. */
    if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 1)) {
        fprintf(stderr, "bench_interleave: %s failed (status %d)\n", argv[0], status);
        exit(2);
    }
    *rssKb = usage.ru_maxrss;
    return elapsed;
}

int main(int argc, char** argv) {
    int rounds = 15, warmup = 2, i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "-r") == 0 && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (strcmp(argv[i], "-w") == 0 && i + 1 < argc)
            warmup = atoi(argv[++i]);
        else {
            fprintf(stderr, "usage: bench_interleave [-r ROUNDS] [-w WARMUP] -- CMD ARGS... --- CMD ARGS...\n");
            return 2;
        }
    }
    if (i >= argc || rounds < 1 || warmup < 0) {
        fprintf(stderr, "usage: bench_interleave [-r ROUNDS] [-w WARMUP] -- CMD ARGS... --- CMD ARGS...\n");
        return 2;
    }
    ++i;

    /* Split the rest at "---" into commands; the separators become NULLs. */
    struct command* commands = calloc((size_t)argc, sizeof *commands);
    int count = 0;
    while (i < argc) {
        commands[count].argv = &argv[i];
        while (i < argc && strcmp(argv[i], "---") != 0) ++i;
        if (i < argc) argv[i++] = NULL;
        if (commands[count].argv[0] == NULL) {
            fprintf(stderr, "bench_interleave: empty command\n");
            return 2;
        }
        ++count;
    }
    if (count == 0) {
        fprintf(stderr, "bench_interleave: no command\n");
        return 2;
    }
    for (int c = 0; c < count; ++c) {
        commands[c].seconds = calloc((size_t)rounds, sizeof(double));
        commands[c].ratios = calloc((size_t)rounds, sizeof(double));
        commands[c].rssKb = calloc((size_t)rounds, sizeof(long));
    }

    double* times = calloc((size_t)count, sizeof(double));
    long* rss = calloc((size_t)count, sizeof(long));
    for (int round = 0; round < warmup + rounds; ++round) {
        for (int k = 0; k < count; ++k) {
            int c = round % 2 == 0 ? k : count - 1 - k;
            times[c] = runOnce(commands[c].argv, &rss[c]);
        }
        if (round < warmup) continue;
        int measured = round - warmup;
        for (int c = 0; c < count; ++c) {
            commands[c].seconds[measured] = times[c];
            commands[c].ratios[measured] = times[c] / times[0];
            commands[c].rssKb[measured] = rss[c];
        }
    }

    for (int c = 0; c < count; ++c) {
        struct command* cmd = &commands[c];
        qsort(cmd->rssKb, (size_t)rounds, sizeof(long), compareLongs);
        printf("%d\t%.6f\t%.6f\t%.6f\t%.4f\t%.4f\t%.4f\t%ld\t%ld\n", c, quantile(cmd->seconds, rounds, 0.5),
               quantile(cmd->seconds, rounds, 0.25), quantile(cmd->seconds, rounds, 0.75),
               quantile(cmd->ratios, rounds, 0.5), quantile(cmd->ratios, rounds, 0.25),
               quantile(cmd->ratios, rounds, 0.75), cmd->rssKb[rounds / 2], cmd->rssKb[rounds - 1]);
    }
    return 0;
}
