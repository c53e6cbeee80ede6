// VeNCrypt (security type 19), version 0.2: a subtype is agreed in clear, the connection then turns to
// TLS (anonymous, or with the server's certificate), and the subtype's own authentication runs inside:
// none, VNC authentication, or Plain (a user name and a password, inside TLS only).
#pragma once

#include "engine/security/Security.h"

#include <QList>
#include <QString>

class TSecurityVeNCrypt : public TSecurity {
  public:
    bool Process(TSecurityContext& context) override;
};

// The subtype to take from a server's list: certificates before anonymous TLS, and within each a
// password before none (VNC authentication before Plain). Plain in clear and unknown subtypes are never
// taken. 0: none.
quint32 ChooseVeNCryptSubtype(const QList<quint32>& offered);

// "X509Vnc", "TLSPlain", ..., "Plain" for the subtype in clear, "unknown" for others.
QString VeNCryptSubtypeName(quint32 subtype);
