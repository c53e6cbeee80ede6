/* What the three replay clients share: their command line, their clock and their one-line report.
 *
 * A client is started by vornvnc-replay-bench as
 *     CLIENT PORT ENCODING FRAMES RECTS_PER_FRAME COPYRECT
 * connects to the replay server on 127.0.0.1:PORT, announces ENCODING (0 Raw, 2 RRE, 5 Hextile, 7 Tight,
 * 16 ZRLE), plus
 * CopyRect when COPYRECT is 1, and Raw, and decodes FRAMES FramebufferUpdate messages of
 * RECTS_PER_FRAME rectangles each into its own framebuffer. The first frame paints the whole screen and
 * is not timed: the clock runs from its end to the end of the last frame, so that start-up, the
 * handshake and first-touch page faults stay outside. On success it prints
 *     frames=N user=S sys=S wall=S hash=H
 * (N the timed frames, S seconds, H the FNV-1a hash of the final screen, FrameHash.h) and exits 0.
 * Plain C so that the C clients share it. */
#ifndef VORNVNC_BENCH_REPLAYCLIENT_H
#define VORNVNC_BENCH_REPLAYCLIENT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

struct vorn_replay_args {
    int port;
    int encoding;
    int frames;
    int rectsPerFrame;
    int copyRect;
};

/* Returns 0 when the command line is complete and sane. */
static inline int vorn_replay_parse_args(int argc, char** argv, struct vorn_replay_args* args) {
    if (argc != 6) return -1;
    args->port = atoi(argv[1]);
    args->encoding = atoi(argv[2]);
    args->frames = atoi(argv[3]);
    args->rectsPerFrame = atoi(argv[4]);
    args->copyRect = atoi(argv[5]);
    if (args->port <= 0 || args->port > 65535 || args->frames < 2 || args->rectsPerFrame < 1) return -1;
    if (args->encoding != 0 && args->encoding != 2 && args->encoding != 5 && args->encoding != 7 &&
        args->encoding != 16)
        return -1;
    return 0;
}

/* CPU seconds of this process (all its threads) and monotonic wall seconds. */
struct vorn_replay_clock {
    double user;
    double sys;
    double wall;
};

static inline struct vorn_replay_clock vorn_replay_clock_now(void) {
    struct vorn_replay_clock c;
    struct rusage ru;
    struct timespec ts;
    getrusage(RUSAGE_SELF, &ru);
    clock_gettime(CLOCK_MONOTONIC, &ts);
    c.user = (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6;
    c.sys = (double)ru.ru_stime.tv_sec + (double)ru.ru_stime.tv_usec / 1e6;
    c.wall = (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
    return c;
}

static inline void vorn_replay_report(int timedFrames, struct vorn_replay_clock start,
                                      struct vorn_replay_clock end, uint64_t hash) {
    printf("frames=%d user=%.6f sys=%.6f wall=%.6f hash=%016llx\n", timedFrames, end.user - start.user,
           end.sys - start.sys, end.wall - start.wall, (unsigned long long)hash);
    fflush(stdout);
}

#endif
