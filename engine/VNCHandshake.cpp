// The connection handshake: protocol version, security negotiation, authentication, ClientInit and
// ServerInit.
#include "engine/ProtocolText.h"
#include "engine/VNCProto.h"
#include "engine/Windows1252.h"
#include "engine/security/SecurityTable.h"

#include <QtEndian>

namespace {

// Pairs the version text of a server's greeting with the protocol version this client speaks to
// it.
struct TVersionChoice {
    const char* text;
    TRFBVer version;
};

// Versions 3.5 and 3.6 were never published; servers that announce them speak 3.3.
constexpr TVersionChoice VersionTable[] = {
    {"003.003", TRFBVer::VER3_3}, {"003.005", TRFBVer::VER3_3}, {"003.006", TRFBVer::VER3_3},
    {"003.007", TRFBVer::VER3_7}, {"003.008", TRFBVer::VER3_8},
};

// Only an exact match with a table entry counts; any other text, such as a later version like
// "003.889", falls through to 3.8.
TRFBVer ChooseVersion(const QByteArray& versionText) {
    for (const auto& choice : VersionTable)
        if (versionText == choice.text) return choice.version;
    return TRFBVer::VER3_8;
}

// Every reply is exactly 12 bytes, version and newline included, which is the length that Connect
// writes.
const char* VersionReply(TRFBVer version) {
    switch (version) {
    case TRFBVer::VER3_3:
        return "RFB 003.003\n";
    case TRFBVer::VER3_7:
        return "RFB 003.007\n";
    case TRFBVer::VER3_8:
        break;
    }
    return "RFB 003.008\n";
}

// For type 2, for example, this gives "2 (" followed by the table's name for type 2 and ")".
QString SecurityTypeText(quint32 type) {
    return QStringLiteral("%1 (%2)").arg(type).arg(SecurityTypeName(int(type)));
}

// Each byte is shown as an unsigned number, so the offered bytes 2 and 19 give "2, 19".
QString SecurityTypeList(const QByteArray& types) {
    QStringList names;
    for (char type : types)
        names << QString::number(quint8(type));
    return names.join(QStringLiteral(", "));
}

quint16 BigEndian16(const uint8_t* p) {
    return qFromBigEndian<quint16>(p);
}
quint32 BigEndian32(const uint8_t* p) {
    return qFromBigEndian<quint32>(p);
}

} // namespace

void TVNCProto::ReportStep(const QString& step) const {
    FListener->HandshakeStep(step);
}

// Only the first detail is kept, so the earliest and most specific reason survives the more
// general messages that callers add later.
void TVNCProto::Fail(const QString& detail) {
    if (sFailureDetail.isEmpty()) sFailureDetail = detail;
}

// A transport error raised while asking is treated as not connected, so this never throws.
bool TVNCProto::HandlerConnected() {
    try {
        return wskCli.HasHandler() && wskCli.Connected();
    } catch (const TTransportError&) {
        return false;
    }
}

// Sets up one attempt from scratch: transport, version exchange, security, then ClientInit and
// ServerInit; on false, sFailureDetail holds the reason.
bool TVNCProto::Connect(const QString& sHost, int iPort) {
    // An empty host or a port of -1 keeps the one from the previous call.
    if (!sHost.isEmpty()) FHost = sHost;
    if (iPort != -1) SetPort(iPort);
    FLastError.clear();
    sFailureDetail.clear();
    iSecurityType = 0;
    iSecuritySubtype = 0;
    bCertificateRefused = false;
    bRefusedUnencrypted = false;
    try {
        // Decoder zlib state and the clipboard path belong to a single connection, so both are
        // cleared before a new one starts.
        wskCli.Disconnect();
        FDecodeManager.Reset();
        ResetClipboardPath();
        if (FThroughHost.isEmpty())
            wskCli.Connect(FHost, FPort, ConnectTimeoutMS);
        else
            wskCli.Connect(FThroughHost, FThroughPort, ConnectTimeoutMS);
        // A server that accepts the connection and then stays silent must not hold the caller for good.
        wskCli.SetReadTimeout(HandshakeReadTimeoutMS);

        // The greeting must begin with "RFB "; the version text follows it.
        const QByteArray greeting = wskCli.ReadLn();
        if (!greeting.startsWith("RFB ")) {
            Fail(QStringLiteral("Not an RFB server"));
            wskCli.Disconnect();
            return false;
        }
        RFBVer = ChooseVersion(greeting.mid(4, 10));
        // This reply decides the security steps that follow: with 3.3 the server sets the type,
        // from 3.7 on it offers a list.
        wskCli.Write(VersionReply(RFBVer), 12);
        ReportStep(
            QStringLiteral("Server version %1; speaking RFB %2")
                .arg(PrintableText(QString::fromLatin1(greeting.mid(4, 7))), ProtocolVersionText(RFBVer)));

        if (!Authenticate()) {
            wskCli.Disconnect();
            return false;
        }
        if (!Initialize()) {
            Fail(QStringLiteral("The connection was lost after ServerInit"));
            wskCli.Disconnect();
            return false;
        }
        // Reads after the handshake wait without limit until an operation sets its own time-out.
        wskCli.SetReadTimeout(TTcpTransport::NoTimeout);
        return true;
    } catch (const TOversizedAnnouncement& e) {
        FLastError = e.message();
        Fail(e.message());
        wskCli.Disconnect();
        return false;
    } catch (const TTransportError& e) {
        // Only a TLS start refuses a certificate.
        if (e.kind() == TTransportError::Kind::Untrusted) bCertificateRefused = true;
        switch (e.kind()) {
        case TTransportError::Kind::ReadTimeout:
            Fail(QStringLiteral("The server stopped answering during the handshake"));
            break;
        case TTransportError::Kind::Closed:
            Fail(QStringLiteral("The server closed the connection during the handshake"));
            break;
        case TTransportError::Kind::LineTooLong:
            Fail(QStringLiteral("Not an RFB server"));
            break;
        default:
            Fail(e.message());
        }
        return false;
    }
}

// The server turned the connection down before any authentication. Its reason may well be empty, so the
// failure gets a description of its own as well.
bool TVNCProto::ReadRefusal() {
    FLastError = ReadServerText(wskCli, "failure reason");
    Fail(QStringLiteral("The server refused the connection"));
    return false;
}

// Reads the server's security type or offer, picks one, writes the choice when the version calls
// for it, and hands the rest to the type's handler.
bool TVNCProto::Authenticate() {
    // The encryption choices are read here, once per handshake.
    const bool bOnlyEncrypted = FOptions.OnlyEncrypted;
    quint32 type = 0;
    if (RFBVer == TRFBVer::VER3_3) {
        type = wskCli.ReadUInt32();
        // A type of 0 means the server refuses; a reason string follows it.
        if (type == 0) return ReadRefusal();
        ReportStep(QStringLiteral("Security type set by the server: %1").arg(SecurityTypeText(type)));
    } else {
        const quint8 count = wskCli.ReadByte();
        if (count == 0) return ReadRefusal();
        QByteArray offered;
        wskCli.ReadBytes(offered, count, false);
        // A result of 0 means none of the offered types is supported.
        type = ChooseSecurityType(offered, bOnlyEncrypted);
        ReportStep(QStringLiteral("Security types offered: %1; chosen: %2")
                       .arg(SecurityTypeList(offered),
                            type == 0 ? QStringLiteral("none supported") : SecurityTypeText(type)));
    }
    const TSecurityTypeRow* row = FindSecurityType(type);
    // This check comes before the choice is written, so a refused unencrypted connection never
    // names a type to the server.
    if (bOnlyEncrypted && !(row && row->bEncrypted)) {
        iSecurityType = 0;
        bRefusedUnencrypted = true;
        Fail(QStringLiteral("The server offers no encrypted connection, and only encrypted connections "
                            "are allowed"));
        return false;
    }
    iSecurityType = int(type);
    // From 3.7 on the client names the type it chose; with 3.3 the server has set it.
    if (RFBVer != TRFBVer::VER3_3 && type != 0) {
        const char choice = char(type);
        wskCli.Write(&choice, 1);
    }
    if (!row) {
        Fail(QStringLiteral("The server offers no supported security type"));
        return false;
    }

    // The handler gets the transport and both callbacks; ServerReason and Subtype are references
    // the handler may fill for the caller.
    TSecurityContext context{
        .Transport = wskCli,
        .Version = RFBVer,
        .Password = FPassword,
        .UserName = FOptions.UserName,
        .HostName = FHost,
        .CAFile = FOptions.CAFile,
        .Questions = FQuestions,
        .ReportStep = [this](const QString& step) { ReportStep(step); },
        .Fail = [this](const QString& detail) { Fail(detail); },
        .ServerReason = FLastError,
        .Subtype = iSecuritySubtype,
    };
    // The handler runs the type's exchange and reports success; its failures arrive through the
    // Fail callback.
    return row->Create()->Process(context);
}

bool TVNCProto::Initialize() {
    // ClientInit: a nonzero shared flag asks the server to let other clients stay connected.
    wskCli.Write("\x01", 1);

    // ServerInit up to the name; every announced size is checked before anything is stored or
    // allocated for it.
    const uint8_t* p = wskCli.ReadSpan(24);
    const int width = BigEndian16(p);
    const int height = BigEndian16(p + 2);
    if (!IsAcceptedDesktopSize(width, height))
        throw TOversizedAnnouncement(
            QStringLiteral("The server announced a desktop of %1 x %2 pixels; 1 to %3 "
                           "pixels per side and %4 pixels in all are accepted")
                .arg(width)
                .arg(height)
                .arg(MaxFrameBufferSide)
                .arg(MaxFrameBufferPixels));
    const quint32 nameLength = BigEndian32(p + 20);
    // The length is checked before the name's bytes are taken from the transport.
    CheckAnnouncedLength("desktop name", nameLength);
    FFBWidth = width;
    FFBHeight = height;
    // Bytes 17 to 19 of the pixel format are padding and are not read.
    FBitsPerPixel = p[4];
    FDepth = p[5];
    FBigEndian = p[6] != 0;
    FTrueColor = p[7] != 0;
    FRedMax = BigEndian16(p + 8);
    FGreenMax = BigEndian16(p + 10);
    FBlueMax = BigEndian16(p + 12);
    FRedShift = p[14];
    FGreenShift = p[15];
    FBlueShift = p[16];
    // The desktop name is read as Windows-1252 text, as plain RFB sends it.
    FDesktopName = DecodeWindows1252(wskCli.ReadSpan(qsizetype(nameLength)), qsizetype(nameLength));

    // The size and pixel format must already be stored here, since the framebuffer is built from
    // them.
    SetupFrameBuffer();
    if (!HandlerConnected()) return false;
    bInitialized = true;
    return true;
}
