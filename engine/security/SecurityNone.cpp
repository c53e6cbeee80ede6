#include "engine/security/SecurityNone.h"

// Only 3.8 servers send a SecurityResult after None; older ones go straight on to ClientInit.
bool TSecurityNone::Process(TSecurityContext& context) {
    return context.Version == TRFBVer::VER3_8 ? context.ReadSecurityResult() : true;
}
