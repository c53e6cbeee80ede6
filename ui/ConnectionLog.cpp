/*
 * Turns the engine's state into the lines shown in the connection log window and hands them to
 * that window. Each Text function reads only the getters of the engine it is given and formats
 * them, so it can be called at any point once those values are set. Names and reasons that come
 * from the server pass through PrintableText before they go into a line. LogConnection is the only
 * part that touches the window; every other function just returns a string.
 */
#include "ui/ConnectionLog.h"

#include "engine/EncodingTypes.h"
#include "engine/ProtocolText.h"
#include "engine/VNCProto.h"
#include "ui/AppForms.h"
#include "ui/frmVNCLogWnd.h"

#include <QStringList>

namespace {

// The compression and quality pseudo-encodings are ranges, so they are checked before the switch.
// For example, CompressLevel0 + 3 gives "CompressLevel 3". Without these checks the switch would
// fall to its default and log such a value as a bare number, which is what happens to any code it
// does not name.
QString EncodingName(qint32 encoding) {
    if (encoding >= Encoding::CompressLevel0 && encoding <= Encoding::CompressLevel0 + Encoding::MaxLevel)
        return QStringLiteral("CompressLevel %1").arg(encoding - Encoding::CompressLevel0);
    if (encoding >= Encoding::QualityLevel0 && encoding <= Encoding::QualityLevel0 + Encoding::MaxLevel)
        return QStringLiteral("QualityLevel %1").arg(encoding - Encoding::QualityLevel0);
    switch (encoding) {
    case Encoding::Raw:
        return QStringLiteral("Raw");
    case Encoding::CopyRect:
        return QStringLiteral("CopyRect");
    case Encoding::RRE:
        return QStringLiteral("RRE");
    case Encoding::Hextile:
        return QStringLiteral("Hextile");
    case Encoding::Tight:
        return QStringLiteral("Tight");
    case Encoding::ZRLE:
        return QStringLiteral("ZRLE");
    case Encoding::Cursor:
        return QStringLiteral("Cursor");
    case Encoding::DesktopSize:
        return QStringLiteral("DesktopSize");
    case Encoding::ExtendedDesktopSize:
        return QStringLiteral("ExtendedDesktopSize");
    case Encoding::DesktopName:
        return QStringLiteral("DesktopName");
    case Encoding::ExtendedClipboard:
        return QStringLiteral("ExtendedClipboard");
    case Encoding::LastRect:
        return QStringLiteral("LastRect");
    case Encoding::ContinuousUpdates:
        return QStringLiteral("ContinuousUpdates");
    case Encoding::Fence:
        return QStringLiteral("Fence");
    default:
        return QString::number(encoding);
    }
}

} // namespace

void LogConnection(const QString& line) {
    // The window may not exist yet, and then the line is dropped rather than queued.
    if (VNCLogWnd) VNCLogWnd->LogMsg(line);
}

QString ConnectingText(const QString& host, int port) {
    return QStringLiteral("Connecting to %1, port %2").arg(host).arg(port);
}

QString ConnectedText(const TVNCProto& engine) {
    // PrintableText is applied because the desktop name is whatever the server sent.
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
    // The names keep the order OfferedEncodings gives, which is the order of preference the server
    // was sent.
    for (const qint32 encoding : engine.OfferedEncodings())
        names << EncodingName(encoding);
    return QStringLiteral("Encodings sent: ") + names.join(QStringLiteral(", "));
}

QString ClipboardPathText(const TVNCProto& engine) {
    // With the Extended Clipboard, three cases are told apart. The server's formats may lack text
    // altogether. A text limit of 0 means the server asks for text before it takes any. Any other
    // limit is the number of bytes it takes unasked.
    if (engine.ExtendedClipboardActive()) {
        const ExtClip::TCaps caps = engine.ServerClipboardCaps();
        if (!(caps.formats & ExtClip::FormatText))
            return QStringLiteral("Clipboard: Extended Clipboard, but the server takes no text");
        return caps.textLimit == 0
                   ? QStringLiteral("Clipboard: Extended Clipboard, UTF-8 (the server asks for text)")
                   : QStringLiteral("Clipboard: Extended Clipboard, UTF-8 (the server takes up to "
                                    "%1 bytes of text unasked)")
                         .arg(caps.textLimit);
    }
    // Without the Extended Clipboard, both branches report Windows-1252; the UnicodeClipboard
    // option only changes the explanation.
    return engine.Options().UnicodeClipboard
               ? QStringLiteral("Clipboard: Windows-1252 until the server announces the Extended Clipboard")
               : QStringLiteral("Clipboard: Windows-1252 (Unicode clipboard not chosen)");
}

QString DesktopResizedText(QSize size) {
    return QStringLiteral("The server changed the desktop to %1 x %2 pixels")
        .arg(size.width())
        .arg(size.height());
}

QString DesktopRenamedText(const QString& name) {
    return QStringLiteral("The server renamed the desktop \"%1\"").arg(PrintableText(name));
}

QString ContinuousUpdatesText(bool bActive) {
    return bActive
               ? QStringLiteral("Continuous updates in use: the server pushes updates as its screen changes")
               : QStringLiteral("Continuous updates ended: updates are requested again");
}

QString RoundTripText(int milliseconds) {
    return QStringLiteral("Round trip measured with a fence: %1 ms").arg(milliseconds);
}

QString ConnectionLostText(const TVNCProto& engine) {
    const QString reason = engine.UpdateError();
    // An empty UpdateError gives the line with no reason rather than a trailing colon.
    return reason.isEmpty() ? QStringLiteral("The connection was lost")
                            : QStringLiteral("The connection was lost: ") + PrintableText(reason);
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
    // An empty FailureDetail becomes "no reason known". The server's LastError is appended,
    // quoted, only when it is non-empty.
    const QString detail = engine.FailureDetail();
    QString text =
        QStringLiteral("Connect failed: ") + (detail.isEmpty() ? QStringLiteral("no reason known") : detail);
    if (!engine.LastError().isEmpty())
        text += QStringLiteral("; the server's reason: \"%1\"").arg(PrintableText(engine.LastError()));
    return text;
}
