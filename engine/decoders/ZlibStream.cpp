/*
 * Inflates one connection-long zlib stream a rectangle at a time. Begin records the rectangle's
 * compressed byte count and the most it may inflate to. Need serves bytes from FBuffer and calls
 * Refill only when too few are held. Refill moves the unread bytes to the front and has
 * InflateMore inflate the shortfall, pulling compressed input in pieces of at most 64 KiB through
 * TakeInput. End checks that the leftover input inflates to nothing. The z_stream is set up by the
 * first Begin and kept until Reset.
 */
#include "engine/decoders/ZlibStream.h"

#include <algorithm>
#include <cstring>

namespace {

// Compressed bytes are taken from the transport at most this many at a time.
constexpr qsizetype InputPiece = qsizetype(64) << 10;
// Inflated bytes are made ahead of a Need by at most this many, so that small needs (a tile header,
// a run length) do not cost a call into zlib each.
constexpr qsizetype ReadAhead = qsizetype(32) << 10;

} // namespace

void ThrowBadRectangle(const char* encoding, const QString& what) {
    throw TTransportError(TTransportError::Kind::Io,
                          QStringLiteral("Bad %1 rectangle: %2").arg(QLatin1String(encoding), what));
}

// Summed in qint64 so x + w cannot wrap: x = 2147483000 with w = 1000 overflows int.
bool RectInsideFrameBuffer(const TPixelSurface& fb, int x, int y, int w, int h) {
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && qint64(x) + w <= fb.width && qint64(y) + h <= fb.height;
}

TZlibStream::~TZlibStream() {
    if (bInitialised) inflateEnd(&FZ);
}

void TZlibStream::Init() {
    // A zeroed z_stream leaves zalloc, zfree and opaque null, which makes zlib use its default
    // allocator.
    FZ = z_stream{};
    if (inflateInit(&FZ) != Z_OK)
        throw TTransportError(TTransportError::Kind::Io, QStringLiteral("zlib could not be initialised"));
    SkipChecksum();
    bInitialised = true;
}

void TZlibStream::SkipChecksum() {
    // A connection's stream never ends, so its checksum is never compared; computing it would cost a
    // tenth of the decoding time.
    inflateValidate(&FZ, 0);
}

void TZlibStream::Reset() {
    if (bInitialised) {
        inflateReset(&FZ);
        SkipChecksum();
    }
    FZ.next_in = nullptr;
    FZ.avail_in = 0;
}

void TZlibStream::Fail(const QString& what) const {
    ThrowBadRectangle(sEncoding, what);
}

void TZlibStream::Begin(TDecoderIO& io, quint64 compressedBytes, quint64 maxOutput) {
    if (!bInitialised) Init();
    // Checked before any byte is taken: maxOutput 8000 allows 8000 + 1000 + 4096 = 13096
    // compressed bytes.
    if (compressedBytes > MaxCompressedBytes(maxOutput))
        Fail(QStringLiteral("%1 compressed bytes for at most %2 of pixel data")
                 .arg(compressedBytes)
                 .arg(maxOutput));
    FIO = &io;
    iCompressedLeft = compressedBytes;
    iOutputLeft = maxOutput;
    iPos = iEnd = 0;
    FZ.next_in = nullptr;
    FZ.avail_in = 0;
}

void TZlibStream::TakeInput() {
    if (FZ.avail_in > 0 || iCompressedLeft == 0) return;
    const qsizetype n = qsizetype(std::min<quint64>(iCompressedLeft, quint64(InputPiece)));
    FZ.next_in = const_cast<Bytef*>(FIO->Take(n));
    FZ.avail_in = uInt(n);
    iCompressedLeft -= quint64(n);
}

const uint8_t* TZlibStream::Refill(qsizetype n) {
    if (n > MaxNeed) Fail(QStringLiteral("a block of %1 bytes").arg(n));
    const qsizetype held = iEnd - iPos;
    // Growing the vector can move its data, which is why a pointer from Need lasts only until the
    // next call.
    if (qsizetype(FBuffer.size()) < n + ReadAhead) FBuffer.resize(size_t(n + ReadAhead));
    std::memmove(FBuffer.data(), FBuffer.data() + iPos, size_t(held));
    iPos = 0;
    iEnd = held;
    // Only the shortfall is demanded: with 10 bytes held and n = 100, 90 more must inflate within
    // the rectangle's remaining allowance.
    if (quint64(n - held) > iOutputLeft) Fail(QStringLiteral("it needs more data than its size allows"));
    if (!InflateMore(n - held)) Fail(QStringLiteral("the compressed data end before the rectangle"));
    iPos = n;
    return FBuffer.data();
}

bool TZlibStream::InflateMore(qsizetype wanted) {
    // The room is capped by iOutputLeft, so even read-ahead never inflates past what the rectangle
    // may yield.
    const qsizetype room = qsizetype(std::min<quint64>(quint64(FBuffer.size()) - quint64(iEnd), iOutputLeft));
    FZ.next_out = FBuffer.data() + iEnd;
    FZ.avail_out = uInt(room);
    qsizetype produced = 0;
    while (produced < wanted) {
        TakeInput();
        const int result = inflate(&FZ, Z_NO_FLUSH);
        // avail_out counts down over the whole loop, so produced is the total since this call
        // began.
        produced = room - qsizetype(FZ.avail_out);
        if (result == Z_STREAM_END) break;
        if (result == Z_BUF_ERROR) {
            // No progress was possible: without input that is the end of the rectangle's data.
            if (FZ.avail_in == 0 && iCompressedLeft == 0) break;
            Fail(QStringLiteral("corrupt compressed data"));
        }
        if (result != Z_OK)
            Fail(QStringLiteral("corrupt compressed data (%1)")
                     .arg(QLatin1String(FZ.msg ? FZ.msg : "zlib error")));
    }
    iEnd += produced;
    iOutputLeft -= quint64(produced);
    return produced >= wanted;
}

void TZlibStream::End() {
    if (iPos != iEnd) Fail(QStringLiteral("its data hold more than it needs"));
    // What remains is inflated into a small scratch buffer; a single byte of output fails the
    // rectangle.
    uint8_t scratch[64];
    for (;;) {
        TakeInput();
        FZ.next_out = scratch;
        FZ.avail_out = sizeof scratch;
        const int result = inflate(&FZ, Z_NO_FLUSH);
        if (FZ.avail_out != sizeof scratch) Fail(QStringLiteral("its data hold more than it needs"));
        if (result == Z_STREAM_END) {
            if (FZ.avail_in > 0 || iCompressedLeft > 0)
                Fail(QStringLiteral("bytes follow the end of the compressed stream"));
            break;
        }
        // Input used up without a stream end is the usual close of a rectangle, since the stream
        // continues into the next one.
        if (result == Z_BUF_ERROR && FZ.avail_in == 0 && iCompressedLeft == 0) break;
        if (result != Z_OK) Fail(QStringLiteral("corrupt compressed data"));
    }
    FZ.next_in = nullptr;
    FZ.avail_in = 0;
    FIO = nullptr;
}
