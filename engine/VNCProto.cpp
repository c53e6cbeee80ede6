// Object lifecycle and connection state of the engine.
#include "engine/VNCProto.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtEndian>

TVNCProto::TVNCProto() {
    wskCli.OnDisconnected = [this] { SocketDisconnect(); };
    OnClipboardText = [](const QString& text) {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QGuiApplication::clipboard()->setText(text);
    };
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
    if (bNotify && OnInputBuffered && wskCli.BufferedBytes() > before) OnInputBuffered();
    return bInitialized && bEncodingsSet;
}

void TVNCProto::WriteMessage(const void* data, qsizetype size) {
    wskCli.Write(data, size);
    FBytesSent += size;
    NoteTraffic();
}

void TVNCProto::NoteUserAction() {
    if (!FActionClock.isValid()) FActionClock.start();
    iLastActionMS = FActionClock.elapsed();
}

void TVNCProto::NoteTraffic() {
    if (!bTrafficNoticeArmed) return;
    bTrafficNoticeArmed = false;
    if (OnTraffic) OnTraffic();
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
    wskCli.Skip(quint64(wskCli.BufferedBytes()));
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
