// Main-thread time of a large server clipboard text, fed from memory through the engine's own transport
// into the application's real clipboard, as the window takes it: the update cycle that reads and decodes
// the message and puts the text on the clipboard, then one tick of the clipboard poll (read the clipboard
// back and compare with the last text). Beside it, in the same run, a memcpy of the same number of bytes.
//
//     vornvnc-clipboard-bench [runs]       (default 5; run under an X display, e.g. Xvfb, for xcb)
//
// Prints the median of the runs in milliseconds and each as a multiple of the memcpy.
#include "bench/content/BenchStats.h"
#include "engine/VNCProto.h"
#include "tests/fakeserver/RfbClipboard.h"
#include "tests/fakeserver/RfbWire.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace fakerfb;

namespace {

QByteArray Q(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray Handshake() {
    return Q(concat({greeting(3, 8), securityTypes({kSecurityNone}), securityResult(0),
                     serverInit(ServerInit{64, 48, PixelFormat{}, "bench", {}})}));
}

// Text of `size` bytes where every eighth byte is a control character (tabs, bells, NULs, escapes...),
// the rest printable; in UTF-8 some characters take two bytes.
Bytes TextWithControls(size_t size, bool utf8) {
    Bytes text;
    text.reserve(size);
    for (size_t i = 0; text.size() < size; ++i) {
        if (i % 8 == 7)
            text.push_back(uint8_t(i / 8 % 32));
        else if (utf8 && i % 8 == 3 && text.size() + 2 <= size)
            text.insert(text.end(), {0xC3, 0xA9});
        else
            text.push_back(uint8_t('a' + i % 26));
    }
    return text;
}

struct TTimes {
    double cycleMs = 0, pollMs = 0;
};

// One connection fed `messages`; times the cycle that takes them and the poll tick after it.
TTimes TimeOnce(const QByteArray& messages) {
    TVNCProto vnc;
    const QByteArray input = Handshake() + messages;
    vnc.Transport().SetBackendFactory([input] { return std::make_unique<TMemorySocketBackend>(input); });
    vnc.Options().UnicodeClipboard = true;
    // As the window takes it: into the application's clipboard.
    struct TClipboardListener : TConnectionListener {
        QString lastText;
        void ClipboardText(const QString& text) override {
            QGuiApplication::clipboard()->setText(text);
            lastText = text;
        }
    } heard;
    QString& lastText = heard.lastText;
    vnc.SetListener(&heard);
    if (!vnc.Connect(QStringLiteral("memory"), 5900) || !vnc.SetEncodings()) {
        std::fprintf(stderr, "the handshake failed\n");
        std::exit(1);
    }
    QGuiApplication::clipboard()->clear();
    QElapsedTimer clock;
    clock.start();
    vnc.UpdateFrameBuffer(0, 0, 64, 48, true);
    TTimes t;
    t.cycleMs = double(clock.nsecsElapsed()) / 1e6;
    if (vnc.CopyBuffer().isEmpty()) {
        std::fprintf(stderr, "the text was not taken\n");
        std::exit(1);
    }
    clock.restart();
    const bool bSame = QGuiApplication::clipboard()->text() == lastText;
    t.pollMs = double(clock.nsecsElapsed()) / 1e6;
    if (!bSame) std::fprintf(stderr, "the clipboard does not hold the text\n");
    return t;
}

double MemcpyMs(size_t bytes) {
    std::vector<char> src(bytes, 'x'), dst(bytes);
    QElapsedTimer clock;
    clock.start();
    std::memcpy(dst.data(), src.data(), bytes);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (dst[bytes / 2] != 'x') std::exit(1);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    const size_t legacySize = TVNCProto::MaxCutTextLength;
    const Bytes legacyText = TextWithControls(legacySize, false);
    const QByteArray legacy = Q(serverCutText(legacyText));
    // The largest Provide taken: the limit less the NUL.
    const Bytes utf8Text = TextWithControls(ExtClip::MaxTextSize - 1, true);
    const std::string utf8(utf8Text.begin(), utf8Text.end());
    const QByteArray extended =
        Q(concat({extendedClipboard(
                      clipCapsBody(kClipCaps | kClipRequest | kClipNotify | kClipProvide | kClipText, {0})),
                  extendedClipboard(clipProvideBody(kClipProvide | kClipText, clipTextRecord(utf8)))}));

    struct TRow {
        const char* name;
        const QByteArray* messages;
        size_t bytes;
    };
    const TRow rows[] = {
        {"legacy ServerCutText, 16 MiB with controls", &legacy, legacySize},
        {"Extended Clipboard Provide, 10 MiB UTF-8 with controls", &extended, utf8Text.size()}};
    std::printf("platform %s, %d runs, medians\n", qPrintable(QGuiApplication::platformName()), runs);
    std::printf("%-56s %10s %10s %10s %12s\n", "", "cycle ms", "poll ms", "memcpy ms", "cycle/memcpy");
    for (const TRow& row : rows) {
        std::vector<double> cycle, poll, copy;
        for (int i = 0; i < runs; ++i) {
            const TTimes t = TimeOnce(*row.messages);
            cycle.push_back(t.cycleMs);
            poll.push_back(t.pollMs);
            copy.push_back(MemcpyMs(row.bytes));
        }
        std::printf("%-56s %10.1f %10.1f %10.2f %12.0f\n", row.name, vornbench::median(cycle),
                    vornbench::median(poll), vornbench::median(copy),
                    vornbench::median(cycle) / vornbench::median(copy));
    }
    return 0;
}
