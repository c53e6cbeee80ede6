/*
 * Maps each encoding number to a row of a fixed table and keeps one decoder slot per row, filled
 * on the first rectangle of that encoding. DecodeRect finds the row, makes the decoder if its slot
 * is empty, and forwards the rectangle to it. Reset and HasDecoder only look at decoders already
 * made, so neither causes one to be made.
 */
#include "engine/decoders/DecodeManager.h"

#include "engine/EncodingTypes.h"
#include "engine/decoders/CopyRectDecoder.h"
#include "engine/decoders/HextileDecoder.h"
#include "engine/decoders/RREDecoder.h"
#include "engine/decoders/RawDecoder.h"
#include "engine/decoders/TightDecoder.h"
#include "engine/decoders/ZrleDecoder.h"

namespace {

template <class Decoder> std::unique_ptr<TDecoder> Make() {
    return std::make_unique<Decoder>();
}

struct TDecoderRow {
    qint32 encoding;
    std::unique_ptr<TDecoder> (*make)();
};

// Every encoding of pixel data this viewer decodes. A new encoding is one decoder file and one row here.
constexpr TDecoderRow Table[] = {
    {Encoding::Raw, &Make<TRawDecoder>},     {Encoding::CopyRect, &Make<TCopyRectDecoder>},
    {Encoding::RRE, &Make<TRREDecoder>},     {Encoding::Hextile, &Make<THextileDecoder>},
    {Encoding::Tight, &Make<TTightDecoder>}, {Encoding::ZRLE, &Make<TZrleDecoder>},
};

// The row of an encoding, or -1.
int RowOf(qint32 encoding) {
    // A linear search, since the table has only a few rows.
    for (int i = 0; i < int(std::size(Table)); ++i)
        if (Table[i].encoding == encoding) return i;
    return -1;
}

} // namespace

// One empty slot per table row, so any row index found by RowOf is a valid slot index.
TDecodeManager::TDecodeManager() : FDecoders(std::size(Table)) {}
TDecodeManager::~TDecodeManager() = default;

bool TDecodeManager::Handles(qint32 encoding) {
    return RowOf(encoding) >= 0;
}

void TDecodeManager::DecodeRect(TDecoderIO& in, const QRect& rect, qint32 encoding, TFrameBuffer& fb,
                                bool bTrueColour) {
    const int row = RowOf(encoding);
    // An encoding without a row reads no bytes and draws nothing, which leaves its data unread in
    // the stream.
    if (row < 0) return;
    std::unique_ptr<TDecoder>& decoder = FDecoders[size_t(row)];
    // The first rectangle of an encoding makes its decoder; later rectangles reuse it, along with
    // any state it keeps, until Reset.
    if (!decoder) decoder = Table[row].make();
    decoder->DecodeRect(in, rect, fb, bTrueColour);
}

void TDecodeManager::Reset() {
    for (const std::unique_ptr<TDecoder>& decoder : FDecoders)
        if (decoder) decoder->Reset();
}

bool TDecodeManager::HasDecoder(qint32 encoding) const {
    const int row = RowOf(encoding);
    return row >= 0 && FDecoders[size_t(row)];
}
