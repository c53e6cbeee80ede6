// The update cycle: one FramebufferUpdateRequest (none while updates are pushed, unless a full one is
// asked for), then every server message that has begun to arrive.
#include "engine/VNCProto.h"

namespace {
constexpr quint8 MsgFramebufferUpdate = 0;
constexpr quint8 MsgSetColourMapEntries = 1;
constexpr quint8 MsgBell = 2;
constexpr quint8 MsgServerCutText = 3;
constexpr quint8 MsgEndOfContinuousUpdates = 150;
constexpr quint8 MsgFence = 248;
} // namespace

bool TVNCProto::UpdateFrameBuffer(int x, int y, int w, int h, bool bIncremental) {
    sUpdateError.clear();
    // The cycle itself handles what it pulls in; nobody need be woken for it.
    if (!PullAndTestConnected(false)) return false;
    try {
        if (!bIncremental || !bContinuousActive) WriteUpdateRequest(x, y, w, h, bIncremental);
        wskCli.SetReadTimeout(UpdateReadTimeoutMS);

        // Only messages whose first byte is already here are handled; the loop never waits for a new one.
        // Pushed updates may keep coming as fast as they are handled: the budget returns to the window.
        QElapsedTimer budget;
        budget.start();
        while (!wskCli.InputBufferIsEmpty()) {
            const quint8 type = wskCli.ReadByte();
            FBytesReceived += 1;
            if (!HandleServerMessage(type)) return false;
            if (bContinuousActive && budget.hasExpired(PushedUpdatesBudgetMS)) break;
        }
        FollowDesktopSize();
        return true;
    } catch (const std::exception& e) {
        // A read time-out, a closed connection, something out of bounds, an allocation or a failing
        // platform hook (beep, clipboard): the caller learns that the update failed, and why.
        sUpdateError = QString::fromUtf8(e.what());
        return false;
    } catch (...) {
        sUpdateError = QStringLiteral("The update failed");
        return false;
    }
}

void TVNCProto::WriteUpdateRequest(int x, int y, int w, int h, bool bIncremental) {
    const uint8_t request[10] = {3,
                                 uint8_t(bIncremental ? 1 : 0),
                                 uint8_t(x >> 8),
                                 uint8_t(x),
                                 uint8_t(y >> 8),
                                 uint8_t(y),
                                 uint8_t(w >> 8),
                                 uint8_t(w),
                                 uint8_t(h >> 8),
                                 uint8_t(h)};
    wskCli.Write(request, 10);
    FBytesSent += 10;
}

bool TVNCProto::HandleServerMessage(quint8 type) {
    switch (type) {
    case MsgFramebufferUpdate:
        HandleFrameBufUpdate();
        SendRoundTripFence();
        return true;
    case MsgSetColourMapEntries:
        HandleSetColorMapEntries();
        return true;
    case MsgBell:
        HandleBell();
        return true;
    case MsgServerCutText:
        HandleServerCutText();
        return true;
    case MsgEndOfContinuousUpdates:
    case MsgFence:
        // Only a server that was offered continuous updates and fences may send these.
        if (!bContinuousOffered) {
            sUpdateError = QStringLiteral("The server sent %1, which this viewer did not offer")
                               .arg(type == MsgFence ? QStringLiteral("a Fence")
                                                     : QStringLiteral("EndOfContinuousUpdates"));
            return false;
        }
        if (type == MsgFence)
            HandleServerFence();
        else
            HandleEndOfContinuousUpdates();
        return true;
    default:
        break;
    }
    sUpdateError = QStringLiteral("The server sent a message of unknown type %1").arg(type);
    return false;
}

bool TVNCProto::HandleBell() {
    if (OnBell) OnBell();
    return true;
}
