// An engine connected to the scripted RFB server over a real loopback socket.
//
//     TEngineSession session;
//     session.server.send(...);          // script steps may be added before or after connecting
//     ASSERT_TRUE(session.Connect());    // handshake, and SetEncodings so that Connected() holds
//     ... drive session.vnc ...
//     EXPECT_EQ(session.NextClientBytes(10), (Bytes{3, 1, ...}));
#pragma once

#include "engine/VNCProto.h"
#include "tests/fakeserver/FakeRfbServer.h"

#include <QDeadlineTimer>
#include <QThread>

namespace enginetest {

// Generous bound for waits that normally end within milliseconds.
constexpr int kWaitMs = 5000;

// The framebuffer's pixel at (x, y), as stored.
inline quint32 PixelAt(const TVNCProto& vnc, int x, int y) {
    return reinterpret_cast<const quint32*>(vnc.FrameBuffer().Image().constScanLine(y))[x];
}

// 0xRRGGBB as the framebuffer stores it: bytes R, G, B, 255.
inline quint32 Stored(quint32 rgb) {
    return 0xFF000000u | (rgb & 0xFFu) << 16 | (rgb & 0xFF00u) | (rgb >> 16 & 0xFFu);
}

struct TEngineSession {
    fakerfb::FakeRfbServer server; // declared first: the engine closes its socket before the server goes
    TVNCProto vnc;
    size_t iClientRead = 0; // client bytes already taken by NextClientBytes

    // Scripts a handshake, connects and, with bSetEncodings, sends SetEncodings so that the engine
    // counts as connected. The client bytes of the handshake and of SetEncodings are skipped.
    bool Connect(const fakerfb::HandshakeOptions& options = {}, bool bSetEncodings = true) {
        iClientRead = server.scriptHandshake(options);
        if (!vnc.Connect(QStringLiteral("127.0.0.1"), server.port())) return false;
        if (!bSetEncodings) return true;
        const qint64 before = vnc.BytesSent();
        if (!vnc.SetEncodings()) return false;
        const size_t sent = size_t(vnc.BytesSent() - before);
        return NextClientBytes(sent).size() == sent;
    }

    // The next `count` bytes the client sent, waiting for them; fewer when they did not come in time.
    fakerfb::Bytes NextClientBytes(size_t count) {
        server.waitReceived(iClientRead + count, kWaitMs);
        fakerfb::Bytes bytes = server.receivedFrom(iClientRead);
        if (bytes.size() > count) bytes.resize(count);
        iClientRead += bytes.size();
        return bytes;
    }

    // Every client byte that has arrived and was not taken yet.
    fakerfb::Bytes RestOfClientBytes() {
        fakerfb::Bytes bytes = server.receivedFrom(iClientRead);
        iClientRead += bytes.size();
        return bytes;
    }

    // Waits for the first byte of a scripted server message, then runs one incremental update cycle
    // over the whole desktop and takes its FramebufferUpdateRequest from the client's bytes, so that
    // the bytes after it line up. False when nothing arrived or the cycle failed.
    bool CycleOnArrival() {
        if (!WaitBuffered(1)) return false;
        const bool bResult = vnc.UpdateFrameBuffer(0, 0, vnc.Width(), vnc.Height(), true);
        const fakerfb::Bytes request = NextClientBytes(10);
        return bResult && request.size() == 10 && request[0] == 3;
    }

    // Waits until at least `count` unread server bytes sit in the engine's receive buffer, so that an
    // update cycle sees every message among them as already begun.
    bool WaitBuffered(qsizetype count, int timeoutMs = kWaitMs) {
        const QDeadlineTimer deadline(timeoutMs);
        while (vnc.Transport().Connected() && vnc.Transport().BufferedBytes() < count) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(1);
        }
        return vnc.Transport().BufferedBytes() >= count;
    }
};

} // namespace enginetest
