// VeNCrypt (security type 19), version 0.2: a subtype is agreed in clear, the connection then turns to
// TLS (anonymous or with the server's certificate), and the subtype's own authentication runs inside.
#include "engine/SecurityTypes.h"
#include "engine/VNCProto.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <iterator>

namespace {

using namespace SecurityTypes;

// The order ChooseVeNCryptSubtype tries: every X509 subtype before any TLS one, and within each
// group Vnc, then Plain, then None.
constexpr quint32 SubtypePreference[] = {X509Vnc, X509Plain, X509None, TLSVnc, TLSPlain, TLSNone};

// The subtypes for which StartTls checks the server's certificate; the TLS ones run an anonymous
// session.
bool IsX509(quint32 subtype) {
    return subtype == X509None || subtype == X509Vnc || subtype == X509Plain;
}

// Decimal subtype numbers joined for the log; an offer of 5 and 7 gives "5, 7".
QString SubtypeList(const QList<quint32>& subtypes) {
    QStringList names;
    for (quint32 subtype : subtypes)
        names << QString::number(subtype);
    return names.join(QStringLiteral(", "));
}

} // namespace

// VeNCrypt wins whenever it is offered. With onlyEncrypted nothing else is taken. Otherwise None
// comes before MD5Hash before VNCAuth, and 0 means no acceptable type.
quint8 ChooseSecurityType(const QByteArray& offered, bool onlyEncrypted) {
    if (offered.contains(char(VeNCrypt))) return VeNCrypt;
    if (onlyEncrypted) return 0;
    for (quint8 type : {None, MD5Hash, VNCAuth})
        if (offered.contains(char(type))) return type;
    return 0;
}

// Walks this viewer's preference, not the server's order, so the server's ranking has no weight; 0
// when no offer matches, for example when only Plain is offered.
quint32 ChooseVeNCryptSubtype(const QList<quint32>& offered) {
    for (quint32 subtype : SubtypePreference)
        if (offered.contains(subtype)) return subtype;
    return 0;
}

QString VeNCryptSubtypeName(quint32 subtype) {
    switch (subtype) {
    case Plain:
        return QStringLiteral("Plain");
    case TLSNone:
        return QStringLiteral("TLSNone");
    case TLSVnc:
        return QStringLiteral("TLSVnc");
    case TLSPlain:
        return QStringLiteral("TLSPlain");
    case X509None:
        return QStringLiteral("X509None");
    case X509Vnc:
        return QStringLiteral("X509Vnc");
    case X509Plain:
        return QStringLiteral("X509Plain");
    default:
        return QStringLiteral("unknown");
    }
}

bool TVNCProto::VeNCryptAuth() {
    // The server opens with two bytes, the major and then the minor version; only 0.2 goes on, and
    // the client echoes it back.
    const uint8_t* version = wskCli.ReadSpan(2);
    if (version[0] != 0 || version[1] != 2) {
        Fail(QStringLiteral("The server speaks VeNCrypt %1.%2; only version 0.2 is supported")
                 .arg(version[0])
                 .arg(version[1]));
        return false;
    }
    wskCli.Write("\x00\x02", 2);
    // A nonzero reply byte means the server rejected our version.
    if (wskCli.ReadByte() != 0) {
        Fail(QStringLiteral("The server refused VeNCrypt version 0.2"));
        return false;
    }

    // The count is one byte, so at most 255 subtypes, 1020 bytes, are read in one span.
    const quint8 count = wskCli.ReadByte();
    if (count == 0) {
        Fail(QStringLiteral("The server offers no VeNCrypt subtype"));
        return false;
    }
    const uint8_t* p = wskCli.ReadSpan(qsizetype(count) * 4);
    QList<quint32> offered;
    // Each subtype is four bytes, big-endian: 00 00 01 03 gives 259.
    for (int i = 0; i < count; ++i, p += 4)
        offered << (quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]);
    const quint32 subtype = ChooseVeNCryptSubtype(offered);
    ReportStep(QStringLiteral("VeNCrypt subtypes offered: %1; chosen: %2")
                   .arg(SubtypeList(offered), subtype == 0 ? QStringLiteral("none supported")
                                                           : QStringLiteral("%1 (%2)").arg(subtype).arg(
                                                                 VeNCryptSubtypeName(subtype))));
    if (subtype == 0) {
        Fail(QStringLiteral("The server offers no supported VeNCrypt subtype"));
        return false;
    }
    char choice[4];
    qToBigEndian(subtype, choice);
    wskCli.Write(choice, 4);
    // The server's acknowledgment of the chosen subtype must be exactly 1.
    if (wskCli.ReadByte() != 1) {
        Fail(QStringLiteral("The server refused the VeNCrypt subtype it offered"));
        return false;
    }
    iSecuritySubtype = int(subtype);

    // TLS begins right after the subtype is accepted; the subtype's own authentication then runs
    // inside the session.
    StartTls(IsX509(subtype) ? TTlsMode::X509 : TTlsMode::Anonymous);

    // The None subtypes send nothing more. bAnswered turns false only when PlainAuth's question
    // went unanswered.
    bool bAnswered = true;
    switch (subtype) {
    case X509Vnc:
    case TLSVnc:
        VNCAuth();
        break;
    case X509Plain:
    case TLSPlain:
        bAnswered = PlainAuth();
        break;
    default:
        break;
    }
    if (!bAnswered || !HandlerConnected()) return AbandonAuthentication();
    return ReadSecurityResult();
}

void TVNCProto::StartTls(TTlsMode mode) {
    TTlsOptions options;
    options.Mode = mode;
    options.HostName = FHost;
    options.CAFile = FOptions.CAFile;
    options.AcceptUntrusted = OnUntrustedCertificate;
    TTlsStream* stream = nullptr;
    try {
        // The plain backend and any bytes already read but not handled are handed to the TLS
        // stream, which starts on them; the stream is kept for the report below.
        wskCli.WrapBackend([&](std::unique_ptr<TSocketBackend> inner, QByteArray unread) {
            auto tls = TTlsStream::Start(std::move(inner), std::move(unread), options, wskCli.ReadTimeout());
            stream = tls.get();
            return std::unique_ptr<TSocketBackend>(std::move(tls));
        });
    } catch (const TTransportError& e) {
        // Recorded for CertificateRefused(), then rethrown so that the connect fails.
        bCertificateRefused = e.kind() == TTransportError::Kind::Untrusted;
        throw;
    }
    QString step = QStringLiteral("TLS: %1, cipher %2, key exchange %3")
                       .arg(stream->ProtocolName(), stream->CipherName(), stream->KeyExchangeName());
    if (mode == TTlsMode::X509) step += QStringLiteral("; certificate: %1").arg(stream->CertificateSubject());
    ReportStep(step);
}

// Plain: the user name and the password, each with its length, inside the TLS session only.
bool TVNCProto::PlainAuth() {
    // Both the name and the password are asked for when either is missing and a credentials
    // question is set; otherwise only a missing password is asked.
    if ((FOptions.UserName.isEmpty() || FPassword.isEmpty()) && FGetAuthCredentials) {
        if (!FGetAuthCredentials(FOptions.UserName, FPassword)) return false;
    } else if (FPassword.isEmpty() && FGetAuthPassword) {
        FPassword = FGetAuthPassword();
    }
    if (!HandlerConnected()) return false;
    QByteArray user = FOptions.UserName.toUtf8();
    QByteArray password = FPassword.toUtf8();
    // Two big-endian lengths, then the UTF-8 bytes: "bob" and "pw" give 00 00 00 03 00 00 00 02,
    // then bob, then pw.
    QByteArray message(8, 0);
    qToBigEndian(quint32(user.size()), message.data());
    qToBigEndian(quint32(password.size()), message.data() + 4);
    message += user;
    message += password;
    wskCli.Write(message);
    // Both buffers holding the password are zeroed once written.
    message.fill(0);
    password.fill(0);
    return true;
}
