// The user's choices for a connection: what the viewer offers and asks of a server. One struct, filled
// from the settings file by the window's session (or from the command line by the tools and benches)
// and read by the engine where each choice matters. Every default keeps the bytes on the wire those of
// a viewer without the choice.
#pragma once

#include <QString>

struct TConnectionOptions {
    // Encodings offered besides Raw, which is always offered.
    bool CopyRect = false;
    bool RRE = false;
    bool Hextile = false;
    // The compressed encodings; with both, ZRLE before Tight only with PreferZRLE.
    bool Tight = false;
    bool ZRLE = false;
    bool PreferZRLE = false;
    // -1: no level offered; 0 to 9 offers that JPEG quality (Tight may then send JPEG) or compression
    // level. Other values are ignored where the choice is applied.
    int JPEGQuality = -1;
    int CompressLevel = -1;
    // Pseudo-encodings: the server's pointer shape; the desktop's size, screens and name changing while
    // connected; pushed updates with fences; the Extended Clipboard (UTF-8 text).
    bool RemoteCursor = false;
    bool DesktopResize = false;
    bool ContinuousUpdates = false;
    bool UnicodeClipboard = false;
    // Clipboard text goes both ways.
    bool SharedClipboard = true;
    // The colour mode asked for with SetPixelFormat: true colour, or 256 colours from a colour map.
    bool TrueColour = true;
    // Encryption: refuse a server that offers none; certificates to trust instead of the system's
    // store; the user name of VeNCrypt's Plain subtypes.
    bool OnlyEncrypted = false;
    QString CAFile;
    QString UserName;
    // How many times a second the window is repainted at most (1 to 50).
    int TargetFPS = 20;

    bool operator==(const TConnectionOptions&) const = default;
};
