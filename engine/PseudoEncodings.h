// The pseudo-rectangles of a FramebufferUpdate that carry no pixels: the server's pointer shape
// (Cursor), a new desktop size (DesktopSize, ExtendedDesktopSize) and a new desktop name (DesktopName).
//
// Each is offered only when the user chose it (see TVNCProto::OfferedEncodings). What they change
// reaches the window through the engine's hooks OnCursorShape, OnDesktopResize and OnDesktopName,
// which run where the update cycle runs. Everything the server announces is checked before anything is
// allocated for it; what is out of bounds fails the update with a message that says why.
#pragma once

#include <QtGlobal>

class TVNCProto;

class TPseudoEncodings {
  public:
    // The largest pointer shape taken, per side.
    static constexpr int MaxCursorSide = 256;

    // Whether `encoding` is one of the pseudo-encodings handled here.
    static bool Handles(qint32 encoding);
    // Reads the body of one pseudo-rectangle (its 12-byte header already read) and applies it.
    // `bytesPerPixel` is the size of a wire pixel of the current pixel format: 4 (true colour) or 1
    // (colour map).
    static void Handle(TVNCProto& vnc, qint32 encoding, int x, int y, int width, int height,
                       int bytesPerPixel);

  private:
    static void Cursor(TVNCProto& vnc, int hotX, int hotY, int width, int height, int bytesPerPixel);
    static void DesktopSize(TVNCProto& vnc, int width, int height);
    static void ExtendedDesktopSize(TVNCProto& vnc, int reason, int status, int width, int height);
    static void DesktopName(TVNCProto& vnc);
    // Gives the framebuffer the new size, keeping the pixels both sizes share, and tells the window.
    static void ResizeFrameBuffer(TVNCProto& vnc, int width, int height);
    // Takes n bytes from the transport and counts them as received.
    static const uint8_t* Take(TVNCProto& vnc, qsizetype n);
};
