// The update cycle: one FramebufferUpdateRequest, then every server message that has begun to arrive.
#include "engine/VNCProto.h"

bool TVNCProto::UpdateFrameBuffer(int x, int y, int w, int h, bool bIncremental) {
    sUpdateError.clear();
    if (!Connected()) return false;
    try {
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
        wskCli.SetReadTimeout(UpdateReadTimeoutMS);

        // Only messages whose first byte is already here are handled; the loop never waits for a new one.
        while (!wskCli.InputBufferIsEmpty()) {
            const quint8 type = wskCli.ReadByte();
            FBytesReceived += 1;
            switch (type) {
            case 0:
                HandleFrameBufUpdate();
                break;
            case 1:
                HandleSetColorMapEntries();
                break;
            case 2:
                HandleBell();
                break;
            case 3:
                HandleServerCutText();
                break;
            default:
                sUpdateError = QStringLiteral("The server sent a message of unknown type %1").arg(type);
                return false;
            }
        }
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

bool TVNCProto::HandleBell() {
    if (OnBell) OnBell();
    return true;
}
