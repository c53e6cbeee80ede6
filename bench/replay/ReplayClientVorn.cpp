// The replay client on our engine: Connect, SetEncodings, SetPixelFormat, then the update cycle as the
// viewer's frame thread drives it (a full request first, incremental ones after) until FramesReceived
// reaches the count. See ReplayClient.h for the command line and the report.
//
// The frame thread sleeps between calls to keep its pace; here the pause ends as soon as the server's
// next bytes are there, so the stream runs as fast as the engine decodes it. The pause is the one
// thing added: when a call leaves the receive buffer empty while a request is still unanswered, the
// socket backend's next non-waiting poll (the Connected test at the start of the next call) waits for
// input instead. Everything else, from the transport's buffer to the decoders, is the engine's own
// path over a real socket.
#include "bench/content/FrameHash.h"
#include "bench/replay/ReplayClient.h"
#include "engine/VNCProto.h"

#include <cstdio>
#include <memory>

namespace {

constexpr int kIdleWaitMs = 30000;

class TIdleWaitBackend final : public TSocketBackend {
  public:
    void Open(const QString& host, int port, int connectTimeoutMs) override {
        FSocket.Open(host, port, connectTimeoutMs);
    }
    void Close() override { FSocket.Close(); }
    qsizetype Receive(uint8_t* dst, qsizetype max, int waitMs) override {
        if (waitMs == 0 && bWaitOnNextPoll) {
            bWaitOnNextPoll = false;
            waitMs = kIdleWaitMs;
        }
        return FSocket.Receive(dst, max, waitMs);
    }
    void Send(const uint8_t* data, qsizetype size) override { FSocket.Send(data, size); }
    void WaitOnNextPoll() { bWaitOnNextPoll = true; }

  private:
    TPosixSocketBackend FSocket;
    bool bWaitOnNextPoll = false;
};

int Fail(const char* what) {
    std::fprintf(stderr, "vorn client: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    vorn_replay_args args{};
    if (vorn_replay_parse_args(argc, argv, &args) != 0)
        return Fail("usage: vornvnc-replay-vorn PORT ENCODING FRAMES RECTS_PER_FRAME COPYRECT");

    TVNCProto vnc;
    TConnectionOptions options;
    options.CopyRect = args.copyRect != 0;
    options.RRE = args.encoding == 2;
    options.Hextile = args.encoding == 5;
    vnc.SetOptions(options);
    TIdleWaitBackend* backend = nullptr;
    vnc.Transport().SetBackendFactory([&backend] {
        auto b = std::make_unique<TIdleWaitBackend>();
        backend = b.get();
        return b;
    });
    if (!vnc.Connect(QStringLiteral("127.0.0.1"), args.port)) return Fail("connect failed");
    if (!vnc.SetEncodings() || !vnc.SetPixelFormat()) return Fail("set-up failed");
    if (args.encoding == 7 || args.encoding == 16) {
        // The engine decodes ZRLE and Tight whatever it announced; until its own settings offer them,
        // the client announces them itself, after the engine's SetEncodings, which the server replaces.
        const qint32 encodings[] = {args.encoding, 1, 0};
        const int count = args.copyRect ? 3 : 2;
        QByteArray message(4, '\0');
        message[0] = 2;
        message[3] = char(count);
        for (int i = 0; i < 3; ++i) {
            if (i == 1 && !args.copyRect) continue;
            for (int shift = 24; shift >= 0; shift -= 8)
                message.append(char(encodings[i] >> shift));
        }
        vnc.Transport().Write(message);
    }

    const int w = vnc.Width(), h = vnc.Height();
    if (!vnc.UpdateFrameBuffer(0, 0, w, h, false)) return Fail("update failed");
    qint64 requests = 1; // each call sends one; the server answers each with one frame
    vorn_replay_clock start{};
    qint64 framesAtStart = -1;
    while (vnc.FramesReceived() < args.frames) {
        if (vnc.Transport().InputBufferIsEmpty() && requests > vnc.FramesReceived())
            backend->WaitOnNextPoll();
        if (!vnc.UpdateFrameBuffer(0, 0, w, h, true)) return Fail("update failed");
        ++requests;
        if (framesAtStart < 0 && vnc.FramesReceived() >= 1) {
            start = vorn_replay_clock_now();
            framesAtStart = vnc.FramesReceived();
        }
    }
    const vorn_replay_clock end = vorn_replay_clock_now();

    // Bytes R, G, B, A: as a little-endian word red is the low byte.
    uint64_t hash = VORN_FRAME_HASH_START;
    for (int y = 0; y < h; ++y)
        hash = vorn_frame_hash_pixels(
            hash, reinterpret_cast<const uint32_t*>(vnc.FrameBuffer().Image().constScanLine(y)), uint64_t(w),
            0, 8, 16);
    vorn_replay_report(int(vnc.FramesReceived() - framesAtStart), start, end, hash);
    return 0;
}
