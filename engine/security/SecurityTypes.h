// The numbers of the security types and VeNCrypt subtypes this viewer knows.
#pragma once

#include <QtGlobal>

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
