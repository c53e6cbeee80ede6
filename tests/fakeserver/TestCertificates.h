// A throw-away certificate authority and server certificates for TLS tests, made with GnuTLS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fakerfb {

struct TestCertificate {
    std::string certificatePem;
    std::string keyPem;
};

struct CertificateRequest {
    std::string commonName = "VornVNC test server";
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1"}; // IPv4 literals
    int64_t validFromSeconds = -3600;                     // relative to now
    int64_t validToSeconds = 24 * 3600;
};

// A self-signed CA certificate that may sign others.
TestCertificate makeTestCa(const std::string& commonName = "VornVNC test CA");
// A server certificate signed by `issuer`.
TestCertificate makeServerCertificate(const TestCertificate& issuer, const CertificateRequest& request = {});
// A server certificate that signs itself.
TestCertificate makeSelfSignedServerCertificate(const CertificateRequest& request = {});
// The SHA-256 fingerprint of a PEM certificate as upper-case hex pairs joined by ':'.
std::string certificateFingerprint(const std::string& certificatePem);

} // namespace fakerfb
