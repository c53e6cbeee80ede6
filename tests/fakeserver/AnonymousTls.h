// The server side of anonymous TLS (Diffie-Hellman, no certificate) as VeNCrypt's TLS subtypes use it,
// shared by the fake server and the benches' loopback server.
#pragma once

#include <gnutls/gnutls.h>

namespace fakerfb {

// Gives `session` fresh anonymous credentials (stored in *credentials, which the caller frees with
// gnutls_anon_free_server_credentials, also after a failure) and the priorities that allow the
// anonymous key exchanges. Returns a GnuTLS error code (negative) or 0.
int setUpAnonymousTlsServer(gnutls_session_t session, gnutls_anon_server_credentials_t* credentials);

} // namespace fakerfb
