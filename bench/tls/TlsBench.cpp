// The CPU cost of TLS per frame: the same 1080p Hextile stream (the desktop content) decoded by the
// engine once in clear and once through VeNCrypt's TLS (TLSNone: anonymous TLS 1.2 as Xvnc offers it),
// both from the scripted server over loopback, in alternating rounds within one run. The figure is the
// CPU time of the client's thread per frame; the ratio TLS / clear is what matters.
//
//     bench_tls [frames per round] [rounds]         (default 60 and 5)
#include "bench/content/BenchStats.h"
#include "bench/content/BenchStreams.h"
#include "engine/VNCProto.h"
#include "tests/fakeserver/FakeRfbServer.h"

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace fakerfb;

namespace {

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Decodes every frame of `stream` once; returns the client thread's CPU seconds per frame, or a
// negative value when the connection failed.
double CpuPerFrame(const vornbench::UpdateStream& stream, int frames, bool tls, QString& session) {
    FakeRfbServer server;
    HandshakeOptions o;
    o.serverInit = ServerInit{uint16_t(vornbench::kScreenWidth),
                              uint16_t(vornbench::kScreenHeight),
                              PixelFormat::viewerTrueColour(),
                              "bench",
                              {}};
    if (tls) {
        o.security = SecurityKind::VeNCrypt;
        o.veNCryptSubtype = kVeNCryptTlsNone;
    }
    const size_t handshake = server.scriptHandshake(o);
    // SetEncodings (Hextile, Raw) and SetPixelFormat come before the frames.
    server.waitForClientBytes(handshake + 4 + 2 * 4 + 20, 10000);
    for (int i = 0; i < frames; ++i)
        server.send(stream.frame(size_t(i) % stream.order.size()));

    TVNCProto vnc;
    vnc.OnHandshakeStep = [&](const QString& step) {
        if (step.startsWith(QStringLiteral("TLS:"))) session = step;
    };
    if (!vnc.Connect(QStringLiteral("127.0.0.1"), server.port())) return -1;
    vnc.SetEncodingHextile(true);
    vnc.SetEncodings();
    vnc.SetTrueColor(true);
    vnc.SetPixelFormat();
    const qint64 first = vnc.FramesReceived();
    double cpu = 0;
    while (vnc.FramesReceived() - first < frames) {
        // The update cycle handles what has begun to arrive; between frames the thread sleeps instead
        // of spinning, so that only decoding (and decrypting) counts.
        if (vnc.Transport().Connected() && vnc.Transport().BufferedBytes() == 0) {
            QThread::usleep(200);
            continue;
        }
        const double start = ThreadCpuSeconds();
        if (!vnc.UpdateFrameBuffer(0, 0, vnc.Width(), vnc.Height(), true)) return -1;
        cpu += ThreadCpuSeconds() - start;
    }
    return cpu / frames;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const vornbench::ContentScript script(vornbench::Content::Desktop, 9);
    const vornbench::UpdateStream stream =
        vornbench::encodeStream(script, kEncodingHextile, PixelFormat::viewerTrueColour(), 1);

    std::vector<double> clear, tls;
    QString session, none;
    for (int round = 0; round < rounds; ++round) {
        const double c = CpuPerFrame(stream, frames, false, none);
        const double t = CpuPerFrame(stream, frames, true, session);
        if (c < 0 || t < 0) {
            std::fprintf(stderr, "bench_tls: a connection failed\n");
            return 1;
        }
        clear.push_back(c);
        tls.push_back(t);
        std::printf("round %d: clear %.2f ms/frame, TLS %.2f ms/frame\n", round + 1, c * 1e3, t * 1e3);
    }
    const double c = vornbench::median(clear), t = vornbench::median(tls);
    std::printf("1080p Hextile, %zu bytes per frame on average, %d frames x %d rounds\n",
                size_t(stream.totalBytes() / std::max<size_t>(1, stream.messages.size())), frames, rounds);
    std::printf("%s\n", qPrintable(session));
    std::printf("median CPU per frame: clear %.2f ms, TLS %.2f ms, ratio %.3f (goal <= 1.15)\n", c * 1e3,
                t * 1e3, t / c);
    return 0;
}
