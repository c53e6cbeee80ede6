/* The replay client on libvncclient: rfbInitClient (which sends SetPixelFormat, SetEncodings and a full
 * update request), then WaitForMessage and HandleRFBServerMessage until the last frame. The library
 * asks for the next incremental update itself at the end of every FramebufferUpdate. It decodes into
 * its own framebuffer in the pixel format it asks for by default (32 bits, red in the low byte). See
 * ReplayClient.h for the command line and the report. */
#include "bench/content/FrameHash.h"
#include "bench/replay/ReplayClient.h"

#include <rfb/rfbclient.h>

#include <string.h>

static int framesDone;
static struct vorn_replay_clock timedStart;

static void finishedUpdate(rfbClient* client) {
    (void)client;
    if (++framesDone == 1) timedStart = vorn_replay_clock_now();
}

static int fail(const char* what) {
    fprintf(stderr, "libvncclient client: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    struct vorn_replay_args args;
    if (vorn_replay_parse_args(argc, argv, &args) != 0)
        return fail("usage: vornvnc-replay-vncclient PORT ENCODING FRAMES RECTS_PER_FRAME COPYRECT");

    rfbEnableClientLogging = FALSE;
    rfbClient* client = rfbGetClient(8, 3, 4);
    char encodings[64] = "";
    switch (args.encoding) {
    case 2:
        strcat(encodings, "rre ");
        break;
    case 5:
        strcat(encodings, "hextile ");
        break;
    case 7:
        strcat(encodings, "tight ");
        break;
    case 16:
        strcat(encodings, "zrle ");
        break;
    }
    if (args.copyRect) strcat(encodings, "copyrect ");
    strcat(encodings, "raw");
    client->appData.encodingsString = encodings;
    client->appData.useRemoteCursor = FALSE;
    client->canHandleNewFBSize = FALSE;
    client->FinishedFrameBufferUpdate = finishedUpdate;
    client->serverHost = strdup("127.0.0.1");
    client->serverPort = args.port;
    if (!rfbInitClient(client, NULL, NULL)) return fail("connect failed"); /* it freed the client */

    while (framesDone < args.frames) {
        const int ready = WaitForMessage(client, 30 * 1000 * 1000);
        if (ready <= 0) return fail("no message from the server");
        if (!HandleRFBServerMessage(client)) return fail("update failed");
    }
    const struct vorn_replay_clock end = vorn_replay_clock_now();

    const uint64_t pixels = (uint64_t)client->width * (uint64_t)client->height;
    const uint64_t hash =
        vorn_frame_hash_pixels(VORN_FRAME_HASH_START, (const uint32_t*)client->frameBuffer, pixels,
                               client->format.redShift, client->format.greenShift, client->format.blueShift);
    vorn_replay_report(framesDone - 1, timedStart, end, hash);
    free(client->frameBuffer);
    rfbClientCleanup(client);
    return 0;
}
