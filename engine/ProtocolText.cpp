/*
 * Formats negotiated connection details for logs: version strings, security type names from the
 * security table, pixel format descriptions, and server text with control characters replaced by
 * "?".
 */
#include "engine/ProtocolText.h"

#include "engine/security/SecurityTable.h"

QString ProtocolVersionText(TRFBVer version) {
    switch (version) {
    case TRFBVer::VER3_3:
        return QStringLiteral("3.3");
    case TRFBVer::VER3_7:
        return QStringLiteral("3.7");
    case TRFBVer::VER3_8:
        break;
    }
    // VER3_8, and any value outside the enum, falls through to "3.8" here.
    return QStringLiteral("3.8");
}

QString SecurityTypeName(int type) {
    // Zero and negative types skip the lookup and read as "unknown", so the cast to quint32 never
    // wraps.
    const TSecurityTypeRow* row = type > 0 ? FindSecurityType(quint32(type)) : nullptr;
    return row ? QString::fromLatin1(row->Name) : QStringLiteral("unknown");
}

QString PixelFormatText(const TVNCProto& proto) {
    QString text = QStringLiteral("%1 bits per pixel, depth %2, %3-endian, ")
                       .arg(proto.BitsPerPixel())
                       .arg(proto.ColorDepth())
                       .arg(proto.BigEndian() ? u"big" : u"little");
    // Without true colour, the maxima and shifts are left out.
    if (!proto.TrueColor()) return text + QStringLiteral("colour map");
    return text + QStringLiteral("true colour, red max %1 shift %2, green max %3 shift %4, "
                                 "blue max %5 shift %6")
                      .arg(proto.RedMax())
                      .arg(proto.RedShift())
                      .arg(proto.GreenMax())
                      .arg(proto.GreenShift())
                      .arg(proto.BlueMax())
                      .arg(proto.BlueShift());
}

QString PrintableText(const QString& text) {
    QString result = text;
    for (QChar& c : result)
        if (c.category() == QChar::Other_Control) c = u'?';
    return result;
}
