// Reads the server's messages from the transport and hands each to a TMsgHandler: FramebufferUpdate
// with its rectangle headers and pseudo-rectangles, SetColourMapEntries, Bell, ServerCutText (also
// the Extended Clipboard bodies), EndOfContinuousUpdates and Fence. Everything a server announces is
// checked before anything is allocated for it; a bound broken throws TTransportError (the update
// fails with the reason), a message this viewer cannot take makes ReadMessage return false.
#pragma once

#include "engine/messages/MsgHandler.h"

#include <QString>

class TTcpTransport;

class TMsgReader {
  public:
    // The longest desktop name taken (the handshake takes failure reasons and names up to it too).
    static constexpr quint32 MaxServerTextLength = 64 * 1024;
    // Plain clipboard text longer than this is consumed and dropped; so is an Extended Clipboard body.
    static constexpr quint32 MaxCutTextLength = 16 * 1024 * 1024;
    // The largest pointer shape taken, per side.
    static constexpr int MaxCursorSide = 256;
    // The longest payload the community protocol document allows a Fence to carry.
    static constexpr int MaxFencePayload = 64;

    TMsgReader(TTcpTransport& transport, TMsgHandler& handler) : FTransport(transport), FHandler(handler) {}

    // What this connection offered, which decides what the server may send: EndOfContinuousUpdates and
    // Fence only once continuous updates were offered, Extended Clipboard bodies only while it is.
    void SetContinuousOffered(bool offered) { bContinuousOffered = offered; }
    void SetExtendedClipboardOffered(bool offered) { bExtClipOffered = offered; }
    bool ExtendedClipboardOffered() const { return bExtClipOffered; }

    // Reads one whole message and hands it on. False for a message this viewer does not take, with the
    // reason in Error().
    bool ReadMessage();
    QString Error() const { return sError; }

  private:
    void ReadFramebufferUpdate();
    void ReadCursor(int hotX, int hotY, int width, int height, const TWireFormat& format);
    void ReadExtendedDesktopSize(int reason, int status, int width, int height);
    void ReadDesktopName();
    void ReadColourMapEntries();
    void ReadServerCutText();
    void ReadExtendedClipboard(quint64 size);
    void ReadFence();

    TTcpTransport& FTransport;
    TMsgHandler& FHandler;
    bool bContinuousOffered = false;
    bool bExtClipOffered = false;
    QString sError;
};
