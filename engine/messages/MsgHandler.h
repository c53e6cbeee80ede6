// What the message reader hands on: one call per server message, and per pseudo-rectangle of a
// FramebufferUpdate, already parsed and checked against the engine's limits. TVNCProto implements it;
// the calls come on the thread that runs the update cycle, in the order the server sent them.
#pragma once

#include "engine/ExtendedClipboard.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>

// One screen of the server's desktop, as ExtendedDesktopSize lists them: a part of the framebuffer.
struct TDesktopScreen {
    quint32 id = 0;
    QRect area;
    quint32 flags = 0;
    bool operator==(const TDesktopScreen&) const = default;
};

// How the server's pixels arrive now: four bytes of true colour, or one byte indexing the colour map.
struct TWireFormat {
    bool bTrueColour = true;
    const quint32* colours = nullptr; // the colour map, Format_RGBA8888 words
    int BytesPerPixel() const { return bTrueColour ? 4 : 1; }
};

class TMsgHandler {
  public:
    virtual ~TMsgHandler() = default;

    // The pixel format of the next FramebufferUpdate; asked once per update, before its header is
    // read, which may fail the update (a format the decoders cannot take).
    virtual TWireFormat FramebufferUpdateStart() = 0;
    // A rectangle of pixel data (or of an encoding this viewer does not know); the handler reads its
    // data from the transport.
    virtual void DataRect(const QRect& rect, qint32 encoding) = 0;
    virtual void FramebufferUpdateEnd() = 0;

    // Pseudo-rectangles. The pointer shape (Format_ARGB32; a null image hides the pointer) with its
    // hotspot inside it; a new desktop size; an ExtendedDesktopSize with its reason, status, size and
    // screens; the desktop's name.
    virtual void ServerCursor(QPoint hotspot, const QImage& shape) = 0;
    virtual void ServerDesktopSize(int width, int height) = 0;
    virtual void ServerExtendedDesktopSize(int reason, int status, int width, int height,
                                           const QList<TDesktopScreen>& screens) = 0;
    virtual void ServerDesktopName(const QString& name) = 0;

    // Entries of the colour map: `count` entries from `first`, six bytes each (red, green, blue, 16
    // bits, big-endian), possibly beyond the map's end.
    virtual void SetColourMapEntries(quint32 first, quint32 count, const uint8_t* entries) = 0;
    virtual void Bell() = 0;
    // Clipboard text on the Windows-1252 path, decoded.
    virtual void ServerCutText(const QString& text) = 0;
    // The Extended Clipboard: the server's Caps; a Provide body; Request, Peek or Notify with its
    // flags word.
    virtual void ClipboardCaps(const ExtClip::TCaps& caps) = 0;
    virtual void ClipboardProvide(const uint8_t* body, qsizetype size) = 0;
    virtual void ClipboardFlags(quint32 flags) = 0;

    virtual void EndOfContinuousUpdates() = 0;
    virtual void Fence(quint32 flags, const QByteArray& payload) = 0;
};
