// Extended Clipboard messages after a completed handshake with the Extended Clipboard offered: Caps,
// Provide (compressed by the harness unless the record says otherwise), any other body, and plain
// ServerCutText (see FuzzHarness.h for the layout).
#include "tests/fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two engines for the whole run, as in fuzz_updates.
    static TVNCProto whole, cut;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzzharness::AbortOnProblem(fuzzharness::CheckExtClipInput(whole, cut, input));
    return 0;
}
