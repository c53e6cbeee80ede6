// The MD5 hash type (security type 21): the server sends a challenge of announced length; the answer is
// the MD5 digest of the challenge followed by the password's bytes.
#pragma once

#include "engine/security/Security.h"

class TSecurityMD5Hash : public TSecurity {
  public:
    bool Process(TSecurityContext& context) override;
};
