// Object lifecycle and connection state of the engine.
#include "engine/VNCProto.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtEndian>

namespace {

// The listener of an engine that was given none: the server's clipboard text goes to the application's
// clipboard, when there is a GUI application to have one.
class TApplicationClipboardListener final : public TConnectionListener {
  public:
    void ClipboardText(const QString& text) override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QGuiApplication::clipboard()->setText(text);
    }
};

TConnectionListener& DefaultListener() {
    static TApplicationClipboardListener listener;
    return listener;
}

} // namespace

TVNCProto::TVNCProto() : FListener(&DefaultListener()) {
    wskCli.OnDisconnected = [this] { SocketDisconnect(); };
}

void TVNCProto::SetListener(TConnectionListener* listener) {
    FListener = listener ? listener : &DefaultListener();
}

TVNCProto::~TVNCProto() {
    wskCli.Close();
}

void TVNCProto::SetPort(int value) {
    if (value >= 0 && value <= 65535) FPort = value;
}

void TVNCProto::SetBitsPerPixel(int value) {
    if (value == 8 || value == 16 || value == 32) FBitsPerPixel = value;
}

void TVNCProto::SetColorDepth(int value) {
    if (value >= 8) FDepth = value;
}

bool TVNCProto::GetConnected() {
    return PullAndTestConnected(true);
}

bool TVNCProto::PullAndTestConnected(bool bNotify) {
    if (!wskCli.HasHandler()) return false;
    const qsizetype before = wskCli.BufferedBytes();
    try {
        if (!wskCli.Connected()) return false;
    } catch (const TTransportError&) {
        return false;
    }
    if (bNotify && wskCli.BufferedBytes() > before) FListener->InputBuffered();
    return bInitialized && bEncodingsSet;
}

void TVNCProto::NoteUserAction() {
    if (!FActionClock.isValid()) FActionClock.start();
    iLastActionMS = FActionClock.elapsed();
}

void TVNCProto::NoteTraffic() {
    if (!bTrafficNoticeArmed) return;
    bTrafficNoticeArmed = false;
    FListener->Traffic();
}

void TVNCProto::Disconnect() {
    wskCli.Close();
    SocketDisconnect();
}

void TVNCProto::SocketDisconnect() {
    ResetContinuousUpdates();
    bInitialized = false;
    bEncodingsSet = false;
    ResetClipboardPath();
    FCopyBuffer.clear();
    FDesktopName.clear();
    iLastActionMS = -1;
    iLastButtons = 0;
}

bool TVNCProto::Reconnect() {
    try {
        wskCli.Close();
        bInitialized = false;
        bEncodingsSet = false;
        ResetClipboardPath();
        FCopyBuffer.clear();
        if (!Connect(QString(), -1)) return false;
        return SetEncodings();
    } catch (const TTransportError&) {
        return false;
    }
}

void TVNCProto::EmptyReceiveBuffer() {
    // Pushed updates never stop arriving: dropping bytes would cut a message in two. Pixels already on
    // their way are decoded in the format they were sent in instead (see SetPixelFormat).
    if (!Connected() || bContinuousActive) return;
    wskCli.SetReadTimeout(DrainReadTimeoutMS);
    // Only what has already arrived is dropped, in one step rather than byte by byte.
    wskCli.DropBuffered();
}

void TVNCProto::SetupFrameBuffer() {
    // Black, all of it marked changed; the old picture goes first.
    FFrameBuffer.Allocate(FFBWidth, FFBHeight);
    // What the last server told of its pointer and screens is not this one's.
    FCursorShape = QImage();
    FCursorHotspot = QPoint();
    FDesktopScreens.clear();
    ResetContinuousUpdates();
    iLastResizeStatus = 0;
    iLayoutUpdateFrame = 0;
}

quint32 FixedReadLongWord(TTcpTransport& handler, bool convert) {
    const uint8_t* p = handler.ReadSpan(4);
    return convert ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
}
