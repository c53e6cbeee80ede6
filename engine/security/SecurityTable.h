// The security types this viewer speaks, in the order it chooses among those a server offers, and the
// class that runs each. A new security type is one class of its own and one row here.
#pragma once

#include "engine/security/Security.h"

#include <QByteArray>

#include <memory>
#include <span>

struct TSecurityTypeRow {
    quint8 Type;
    // For the connection log: "VNC authentication".
    const char* Name;
    // Whether the type encrypts the session: only these are taken with "only encrypted connections".
    bool bEncrypted;
    std::unique_ptr<TSecurity> (*Create)();
};

// Every row, most preferred first.
std::span<const TSecurityTypeRow> SecurityTypeTable();

// The row of a security type; null for one this viewer does not speak.
const TSecurityTypeRow* FindSecurityType(quint32 type);

// The security type to take from a server's list: the first row of the table the server offers (so
// VeNCrypt whenever it is offered, else None, MD5 hash and VNC authentication in that order); with
// onlyEncrypted only a type that encrypts. 0: none.
quint8 ChooseSecurityType(const QByteArray& offered, bool onlyEncrypted);
