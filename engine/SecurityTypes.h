// Security types and VeNCrypt subtypes, and the order in which the viewer chooses among them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace SecurityTypes {

constexpr quint8 None = 1;
constexpr quint8 VNCAuth = 2;
constexpr quint8 VeNCrypt = 19;
constexpr quint8 MD5Hash = 21;

constexpr quint32 Plain = 256; // user name and password in clear: never chosen outside TLS
constexpr quint32 TLSNone = 257;
constexpr quint32 TLSVnc = 258;
constexpr quint32 TLSPlain = 259;
constexpr quint32 X509None = 260;
constexpr quint32 X509Vnc = 261;
constexpr quint32 X509Plain = 262;

} // namespace SecurityTypes

// The security type to take from a server's list: VeNCrypt whenever it is offered, else None, MD5
// hash and VNC authentication in that order; with onlyEncrypted nothing but VeNCrypt. 0: none.
quint8 ChooseSecurityType(const QByteArray& offered, bool onlyEncrypted);

// The VeNCrypt subtype to take: certificates before anonymous TLS, and within each a password before
// none (VNC authentication before Plain). Plain in clear and unknown subtypes are never taken. 0: none.
quint32 ChooseVeNCryptSubtype(const QList<quint32>& offered);

QString VeNCryptSubtypeName(quint32 subtype);
