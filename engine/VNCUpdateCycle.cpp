// The update cycle: one FramebufferUpdateRequest (none while updates are pushed, unless a full one is
// asked for), then every server message that has begun to arrive.
#include "engine/MessageTypes.h"
#include "engine/VNCProto.h"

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
        if (!wskCli.InputBufferIsEmpty()) NoteTraffic();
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
    WriteMessage(request, sizeof request);
}

bool TVNCProto::HandleServerMessage(quint8 type) {
    switch (type) {
    case ServerMsg::FramebufferUpdate:
        HandleFrameBufUpdate();
        SendRoundTripFence();
        return true;
    case ServerMsg::SetColourMapEntries:
        HandleSetColorMapEntries();
        return true;
    case ServerMsg::Bell:
        HandleBell();
        return true;
    case ServerMsg::ServerCutText:
        HandleServerCutText();
        return true;
    case ServerMsg::EndOfContinuousUpdates:
    case ServerMsg::Fence:
        // Only a server that was offered continuous updates and fences may send these.
        if (!bContinuousOffered) {
            sUpdateError = QStringLiteral("The server sent %1, which this viewer did not offer")
                               .arg(type == ServerMsg::Fence ? QStringLiteral("a Fence")
                                                             : QStringLiteral("EndOfContinuousUpdates"));
            return false;
        }
        if (type == ServerMsg::Fence)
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
