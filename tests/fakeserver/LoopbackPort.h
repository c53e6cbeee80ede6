// A free TCP port on 127.0.0.1 for tests that start a server of their own.
#pragma once

// A loopback port that nothing listened on at the moment of asking; -1 when none could be had.
// Another program may take it before the caller binds, so callers that can retry do.
int FreeLoopbackPort();
