/*
 * Reads Raw rectangles in pieces of whole rows, choosing the pixel mode once per rectangle and
 * drawing each piece as it arrives.
 */
#include "engine/decoders/RawDecoder.h"

#include "engine/decoders/PixelModes.h"

#include <algorithm>

using namespace DecoderPixels;

void TRawDecoder::DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) {
    if (bTrueColour)
        Decode<TTrueColourMode>(in, rect, fb);
    else
        Decode<TPaletteMode>(in, rect, fb);
}

template <class Mode> void TRawDecoder::Decode(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb) {
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const qsizetype rowBytes = qsizetype(w) * Mode::P;
    // An empty rectangle takes no bytes, and this return also keeps the division below from
    // dividing by zero.
    if (rowBytes == 0 || h == 0) return;
    // Taken in pieces: a hostile server may announce a rectangle of 65535 x 65535 pixels.
    const int rowsPerPiece = int(std::max<qsizetype>(1, MaxPieceBytes / rowBytes));
    // Example: true colour at width 1000 gives 4000-byte rows, so 65536 / 4000 = 16 rows a piece.
    // A row longer than 64 KiB is still taken one row at a time.
    for (int row = 0; row < h; row += rowsPerPiece) {
        const int rows = std::min(rowsPerPiece, h - row);
        Mode::Draw(fb, x, y + row, w, rows, in.Take(rowBytes * rows));
    }
}
