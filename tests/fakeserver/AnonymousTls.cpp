/*
 * Allocates anonymous server credentials, loads GnuTLS's known Diffie-Hellman parameters at medium
 * strength, attaches them to the session and sets priorities that add anonymous DH and ECDH. It
 * stops at the first negative GnuTLS code and returns it.
 */
#include "tests/fakeserver/AnonymousTls.h"

namespace fakerfb {

int setUpAnonymousTlsServer(gnutls_session_t session, gnutls_anon_server_credentials_t* credentials) {
    int ret = gnutls_anon_allocate_server_credentials(credentials);
    if (ret >= 0) ret = gnutls_anon_set_server_known_dh_params(*credentials, GNUTLS_SEC_PARAM_MEDIUM);
    if (ret >= 0) ret = gnutls_credentials_set(session, GNUTLS_CRD_ANON, *credentials);
    if (ret >= 0) ret = gnutls_priority_set_direct(session, "NORMAL:+ANON-ECDH:+ANON-DH", nullptr);
    return ret < 0 ? ret : 0;
}

} // namespace fakerfb
