// Security type None (1): no authentication.
#pragma once

#include "engine/security/Security.h"

class TSecurityNone : public TSecurity {
  public:
    bool Process(TSecurityContext& context) override;
};
