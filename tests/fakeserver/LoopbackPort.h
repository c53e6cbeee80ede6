// A free TCP port on 127.0.0.1 for tests that start a server of their own.
#pragma once

// A loopback port that nothing listened on at the moment of asking; -1 when none could be had.
// Another program may take it before the caller binds, so callers that can retry do.
int FreeLoopbackPort();

// A socket listening on 127.0.0.1 at a port the system picks, with `port` set to it; -1 (and port -1)
// when that failed. The caller closes it.
int ListenOnLoopback(int& port, int backlog = 1);
