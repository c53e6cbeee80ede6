// What the viewer tells the log window about its connections: the attempts, the desktop the server
// announces, what the viewer asks of it, each failure with its reason and the ends of connections.
// No line carries a password or anything computed from one.
#pragma once

#include <QSize>
#include <QString>

class TVNCProto;

// Appends the line to the log window; the window keeps it only while it is shown.
void LogConnection(const QString& line);

QString ConnectingText(const QString& host, int port);
// The desktop of a completed handshake: name and size, then the server's own pixel format.
QString ConnectedText(const TVNCProto& engine);
QString ServerPixelFormatText(const TVNCProto& engine);
// What the viewer asked for: the encodings in their order of preference, and its pixel format.
QString EncodingsSentText(const TVNCProto& engine);
QString PixelFormatSentText(bool bTrueColor);
// Which way clipboard text goes on this connection: Windows-1252, or UTF-8 once the server has
// announced the Extended Clipboard.
QString ClipboardPathText(const TVNCProto& engine);
// Changes the server made while connected.
QString DesktopResizedText(QSize size);
QString DesktopRenamedText(const QString& name);
// Whether the server pushes updates (continuous updates) or answers requests, and the round trip that
// the viewer's first fence measured.
QString ContinuousUpdatesText(bool bActive);
QString RoundTripText(int milliseconds);
// The end of a connection the window did not close, with the reason the last update failed.
QString ConnectionLostText(const TVNCProto& engine);
// Why the last connect failed, with the server's own reason when it gave one.
QString ConnectFailedText(const TVNCProto& engine);
