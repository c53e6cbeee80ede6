// What a connection tells whoever shows it: the server's changes while connected and the steps of the
// handshake. The engine calls these on the thread that runs the step (the update cycle runs on the
// window's thread; Traffic and InputBuffered may come from the thread that sends input). Every method
// does nothing by default, so a listener implements only what it shows.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

class TConnectionListener {
  public:
    virtual ~TConnectionListener() = default;

    // A step of the handshake in words for a log: the server's version, the security types, TLS. Nothing
    // secret passes through it.
    virtual void HandshakeStep(const QString& step) { Q_UNUSED(step); }
    // Text the server put on its clipboard, while sharing is on: for the local clipboard.
    virtual void ClipboardText(const QString& text) { Q_UNUSED(text); }
    virtual void Bell() {}
    // The server's pointer shape (QImage::Format_ARGB32; a null image hides the pointer) and hotspot.
    virtual void CursorShape(const QImage& shape, QPoint hotspot) {
        Q_UNUSED(shape);
        Q_UNUSED(hotspot);
    }
    // The framebuffer's new size, already in effect and marked changed as a whole.
    virtual void DesktopResized(QSize size) { Q_UNUSED(size); }
    virtual void DesktopRenamed(const QString& name) { Q_UNUSED(name); }
    // ExtendedDesktopSize: the server listed its screens for the first time on this connection (a
    // SetDesktopSize now reaches it); and it turned down this client's SetDesktopSize with this status
    // (1 resize prohibited, 2 out of resources, 3 invalid screen layout, others unknown).
    virtual void DesktopScreensListed() {}
    virtual void DesktopSizeRefused(int status) { Q_UNUSED(status); }
    // Continuous updates began (true) or ended (false).
    virtual void ContinuousUpdatesChanged(bool active) { Q_UNUSED(active); }
    // The first round trip of a connection measured with a fence, in milliseconds.
    virtual void RoundTripMeasured(int milliseconds) { Q_UNUSED(milliseconds); }
    // Sending input pulled server bytes into the receive buffer outside the update cycle: a frame thread
    // that waits on the socket would not see them there and must look again.
    virtual void InputBuffered() {}
    // The server announced the Extended Clipboard, or announced it again with other limits.
    virtual void ExtendedClipboardAnnounced() {}
    // Once after TVNCProto::ArmTrafficNotice(), when the next client message goes out or the next server
    // message is handled: a meter that sleeps while nothing flows wakes with it.
    virtual void Traffic() {}
};
