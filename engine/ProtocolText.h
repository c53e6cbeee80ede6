// Words for what a connection agreed on, for logs and reports: the protocol version, the security type
// and a pixel format; and text from a server made safe to show.
#pragma once

#include "engine/VNCProto.h"

#include <QString>

// "3.3", "3.7" or "3.8".
QString ProtocolVersionText(TRFBVer version);
// The security type's name from the security table ("None", "VNC authentication", ...), or "unknown".
QString SecurityTypeName(int type);
// The engine's current pixel format: bits per pixel, depth, byte order, and true colour with the
// maxima and shifts, or the colour map.
QString PixelFormatText(const TVNCProto& proto);
// A server's text with its control characters shown as "?", so that it cannot rewrite what a terminal
// or a log shows around it.
QString PrintableText(const QString& text);
