// ZRLE rectangles after a completed handshake: the records of the input are compressed by the harness
// with streams that carry on across rectangles and updates (see FuzzHarness.h for the layout).
#include "tests/fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two engines for the whole run, as in fuzz_updates; every connect starts their streams afresh.
    static TVNCProto whole, cut;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzzharness::AbortOnProblem(
        fuzzharness::CheckCompressedInput(whole, cut, fuzzharness::TCompressedFamily::Zrle, input));
    return 0;
}
