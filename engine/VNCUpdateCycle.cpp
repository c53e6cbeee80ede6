// The update cycle: one FramebufferUpdateRequest (none while updates are pushed, unless a full one is
// asked for), then every server message that has begun to arrive.
#include "engine/VNCProto.h"

bool TVNCProto::UpdateFrameBuffer(int x, int y, int w, int h, bool bIncremental) {
    sUpdateError.clear();
    // The cycle itself handles what it pulls in; nobody need be woken for it.
    if (!PullAndTestConnected(false)) return false;
    try {
        if (!bIncremental || !bContinuousActive) FWriter.WriteUpdateRequest(x, y, w, h, bIncremental);
        wskCli.SetReadTimeout(UpdateReadTimeoutMS);

        // Only messages whose first byte is already here are handled; the loop never waits for a new one.
        // Pushed updates may keep coming as fast as they are handled: the budget returns to the window.
        QElapsedTimer budget;
        budget.start();
        if (!wskCli.InputBufferIsEmpty()) NoteTraffic();
        while (!wskCli.InputBufferIsEmpty()) {
            if (!FReader.ReadMessage()) {
                sUpdateError = FReader.Error();
                return false;
            }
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

void TVNCProto::Bell() {
    FListener->Bell();
}
