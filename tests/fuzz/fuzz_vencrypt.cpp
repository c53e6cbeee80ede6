// The server's VeNCrypt negotiation and the start of its TLS handshake, through Connect.
#include "tests/fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TVNCProto vnc;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzzharness::THandshakeOutcome outcome;
    fuzzharness::AbortOnProblem(fuzzharness::CheckVeNCryptInput(vnc, input, &outcome));
    return 0;
}
