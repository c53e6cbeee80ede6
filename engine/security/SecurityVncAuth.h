// VNC authentication (security type 2, and inside VeNCrypt's TLSVnc and X509Vnc): the server's 16-byte
// challenge is DES-encrypted with the password (its first 8 characters, each byte's bits mirrored) as
// the key.
#pragma once

#include "engine/security/Security.h"

class TSecurityVncAuth : public TSecurity {
  public:
    bool Process(TSecurityContext& context) override;
};

// The byte with its bit order reversed: the DES key of VNC authentication is made of the password's
// characters taken this way.
quint8 MirrorBits(quint8 value);
// DES-encrypts one 8-byte block with the 8-byte key.
void DESArray(const quint8* input, quint8* output, const quint8* key);
