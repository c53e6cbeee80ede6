// The CPU cost of TLS per frame: the same 1080p Hextile stream (the desktop content) decoded by the
// engine once in clear and once through VeNCrypt's TLS (TLSNone: anonymous TLS 1.2 as Xvnc offers it),
// both from the scripted server over loopback, in alternating rounds within one run. The figure is the
// CPU time of the client's thread per frame; the ratio TLS / clear is what matters. Beside it, the
// cipher's share alone: a frame's bytes decrypted in memory in 16 KiB records by the same library, for
// the suite negotiated now and the one anonymous ECDH would give.
//
//     bench_tls [frames per round] [rounds] [content]     (default 60, 5 and desktop; or photo, scroll)
#include "bench/content/BenchStats.h"
#include "bench/content/BenchStreams.h"
#include "engine/VNCProto.h"
#include "tests/fakeserver/FakeRfbServer.h"

#include <QThread>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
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

    struct TTlsStepListener : TConnectionListener {
        QString& session;
        explicit TTlsStepListener(QString& s) : session(s) {}
        void HandshakeStep(const QString& step) override {
            if (step.startsWith(QStringLiteral("TLS:"))) session = step;
        }
    } heard(session);
    TVNCProto vnc;
    vnc.SetListener(&heard);
    if (!vnc.Connect(QStringLiteral("127.0.0.1"), server.port())) return -1;
    vnc.Options().Hextile = true;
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

constexpr size_t RecordSize = 16384, TagSize = 16;

// CPU seconds to authenticate and decrypt `bytes` in TLS 1.2 records with AES-GCM (the record header
// as additional data, as TLS 1.2 has it); median of a few passes.
double GcmSecondsPer(gnutls_cipher_algorithm_t cipher, size_t bytes) {
    std::vector<uint8_t> key(size_t(gnutls_cipher_get_key_size(cipher)), 7), iv(12, 1), aad(13, 0);
    std::vector<uint8_t> plain(RecordSize, 0x5a), sealed(RecordSize + TagSize);
    gnutls_datum_t keyDatum{key.data(), unsigned(key.size())};
    gnutls_aead_cipher_hd_t aead = nullptr;
    if (gnutls_aead_cipher_init(&aead, cipher, &keyDatum) < 0) return -1;
    size_t sealedSize = sealed.size();
    gnutls_aead_cipher_encrypt(aead, iv.data(), iv.size(), aad.data(), aad.size(), TagSize, plain.data(),
                               plain.size(), sealed.data(), &sealedSize);
    std::vector<double> passes;
    for (int pass = 0; pass < 5; ++pass) {
        const double start = ThreadCpuSeconds();
        for (size_t done = 0; done < bytes; done += RecordSize) {
            size_t plainSize = plain.size();
            if (gnutls_aead_cipher_decrypt(aead, iv.data(), iv.size(), aad.data(), aad.size(), TagSize,
                                           sealed.data(), sealedSize, plain.data(), &plainSize) < 0)
                return -1;
        }
        passes.push_back(ThreadCpuSeconds() - start);
    }
    gnutls_aead_cipher_deinit(aead);
    return vornbench::median(passes);
}

// The same for AES-256-CBC with HMAC-SHA1, anonymous ECDH's suite.
double CbcSha1SecondsPer(size_t bytes) {
    std::vector<uint8_t> key(32, 7), iv(16, 1), mac(20);
    std::vector<uint8_t> sealed(RecordSize, 0x5a), plain(RecordSize);
    gnutls_datum_t keyDatum{key.data(), unsigned(key.size())}, ivDatum{iv.data(), unsigned(iv.size())};
    gnutls_cipher_hd_t cbc = nullptr;
    if (gnutls_cipher_init(&cbc, GNUTLS_CIPHER_AES_256_CBC, &keyDatum, &ivDatum) < 0) return -1;
    std::vector<double> passes;
    for (int pass = 0; pass < 5; ++pass) {
        const double start = ThreadCpuSeconds();
        for (size_t done = 0; done < bytes; done += RecordSize) {
            gnutls_cipher_decrypt2(cbc, sealed.data(), sealed.size(), plain.data(), plain.size());
            gnutls_hmac_fast(GNUTLS_MAC_SHA1, key.data(), 20, plain.data(), plain.size(), mac.data());
        }
        passes.push_back(ThreadCpuSeconds() - start);
    }
    gnutls_cipher_deinit(cbc);
    return vornbench::median(passes);
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::optional<vornbench::Content> content =
        vornbench::contentFromName(argc > 3 ? argv[3] : "desktop");
    if (!content) {
        std::fprintf(stderr, "bench_tls: unknown content %s (desktop, photo or scroll)\n", argv[3]);
        return 2;
    }
    const vornbench::ContentScript script(*content, 9);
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
    const size_t frameBytes = size_t(stream.totalBytes() / std::max<size_t>(1, stream.messages.size()));
    std::printf("1080p Hextile, %s content, %zu bytes per frame on average, %d frames x %d rounds\n",
                std::string(vornbench::contentName(*content)).c_str(), frameBytes, frames, rounds);
    std::printf("%s\n", qPrintable(session));
    std::printf("median CPU per frame: clear %.2f ms, TLS %.2f ms, ratio %.3f (goal <= 1.15)\n", c * 1e3,
                t * 1e3, t / c);
    const double gcm256 = GcmSecondsPer(GNUTLS_CIPHER_AES_256_GCM, frameBytes);
    const double gcm128 = GcmSecondsPer(GNUTLS_CIPHER_AES_128_GCM, frameBytes);
    const double cbc = CbcSha1SecondsPer(frameBytes);
    std::printf("decryption alone per frame: AES-256-GCM %.3f ms, AES-128-GCM %.3f ms, AES-256-CBC with "
                "HMAC-SHA1 %.3f ms\n",
                gcm256 * 1e3, gcm128 * 1e3, cbc * 1e3);
    std::printf("least ratio with AES-256-GCM (clear + its decryption) / clear: %.3f\n", (c + gcm256) / c);
    return 0;
}
