// Writes the client's messages, one function each, through the transport (which counts their bytes).
// After each whole message the writer calls its "sent" notice once: the engine's traffic notice hangs
// there. Nothing here checks the connection's state; the engine decides what may be sent.
#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <functional>

class TTcpTransport;

class TMsgWriter {
  public:
    TMsgWriter(TTcpTransport& transport, std::function<void()> onSent)
        : FTransport(transport), FOnSent(std::move(onSent)) {}

    // The two pixel formats this viewer asks for: 32-bit true colour (red, green, blue in the low three
    // bytes, little-endian) or the 8-bit colour map.
    void WritePixelFormat(bool bTrueColour);
    void WriteSetEncodings(const QList<qint32>& encodings);
    void WriteUpdateRequest(int x, int y, int w, int h, bool bIncremental);
    void WriteKeyEvent(quint32 keysym, bool bDown);
    void WritePointerEvent(quint8 buttons, int x, int y);
    // Plain clipboard text, already in its Windows-1252 bytes.
    void WriteClientCutText(const QByteArray& text);
    // An Extended Clipboard message around this body.
    void WriteExtendedClipboard(const QByteArray& body);
    // One screen covering the whole desktop, with the id of the server's first screen.
    void WriteSetDesktopSize(int width, int height, quint32 screenId);
    void WriteEnableContinuousUpdates(bool bEnable, int x, int y, int w, int h);
    void WriteFence(quint32 flags, const QByteArray& payload);

  private:
    void Write(const void* data, qsizetype size);
    void Write(const QByteArray& message) { Write(message.constData(), message.size()); }
    // A message of a type byte, a flag byte and a rectangle (FramebufferUpdateRequest,
    // EnableContinuousUpdates).
    void WriteRectMessage(quint8 type, bool bFlag, int x, int y, int w, int h);

    TTcpTransport& FTransport;
    std::function<void()> FOnSent;
};
