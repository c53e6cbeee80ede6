#include "ui/ConnectionLog.h"

#include "engine/ProtocolText.h"
#include "engine/VNCProto.h"
#include "ui/AppForms.h"
#include "ui/frmVNCLogWnd.h"

#include <QStringList>

namespace {

QString EncodingName(qint32 encoding) {
    switch (encoding) {
    case 0:
        return QStringLiteral("Raw");
    case 1:
        return QStringLiteral("CopyRect");
    case 2:
        return QStringLiteral("RRE");
    case 5:
        return QStringLiteral("Hextile");
    default:
        return QString::number(encoding);
    }
}

} // namespace

void LogConnection(const QString& line) {
    if (VNCLogWnd) VNCLogWnd->LogMsg(line);
}

QString ConnectingText(const QString& host, int port) {
    return QStringLiteral("Connecting to %1, port %2").arg(host).arg(port);
}

QString ConnectedText(const TVNCProto& engine) {
    return QStringLiteral("Connected to the desktop \"%1\", %2 x %3 pixels")
        .arg(PrintableText(engine.DesktopName()))
        .arg(engine.Width())
        .arg(engine.Height());
}

QString ServerPixelFormatText(const TVNCProto& engine) {
    return QStringLiteral("Server pixel format: ") + PixelFormatText(engine);
}

QString EncodingsSentText(const TVNCProto& engine) {
    QStringList names;
    for (const qint32 encoding : engine.OfferedEncodings())
        names << EncodingName(encoding);
    return QStringLiteral("Encodings sent: ") + names.join(QStringLiteral(", "));
}

QString PixelFormatSentText(bool bTrueColor) {
    // The engine's maxima and shifts stay the server's after SetPixelFormat; the viewer's own are fixed.
    return bTrueColor
               ? QStringLiteral("Pixel format sent: 32 bits per pixel, depth 24, little-endian, true "
                                "colour, red max 255 shift 16, green max 255 shift 8, blue max 255 "
                                "shift 0")
               : QStringLiteral("Pixel format sent: 8 bits per pixel, depth 8, little-endian, colour map");
}

QString ConnectFailedText(const TVNCProto& engine) {
    const QString detail = engine.FailureDetail();
    QString text =
        QStringLiteral("Connect failed: ") + (detail.isEmpty() ? QStringLiteral("no reason known") : detail);
    if (!engine.LastError().isEmpty())
        text += QStringLiteral("; the server's reason: \"%1\"").arg(PrintableText(engine.LastError()));
    return text;
}
