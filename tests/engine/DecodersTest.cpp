// Rectangle decoding and the colour map, in true colour and in palette mode, over a real loopback
// socket against the scripted server.
//
// Every message is also fed to a reference model written here: a naive interpreter of the wire bytes
// that stores one pixel at a time through a bounds-tested store. After each message the engine's
// framebuffer, colour map and counters must equal the model's exactly.
#include "engine/FrameBufferOps.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/RecordingListener.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbWire.h"

#include <QBuffer>
#include <QImage>
#include <QRegion>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace fakerfb;
using enginetest::TEngineSession;

namespace {

// The engine's framebuffer is expected to have these dimensions; FrameMatches reports a mismatch
// in size before it compares any pixel.
constexpr int kWidth = 50;
constexpr int kHeight = 40;
// The colour map is compared over this many entries, from 0 to 512. The ColourMap test checks that
// entries 511 and 512 are stored and that entries past them are dropped.
constexpr int kColourMapSize = 513;

// ---- the reference model -----------------------------------------------------------------------------

// One pixel value as it came off the wire: 4 bytes in true colour, 1 byte (an index) in palette mode.
struct TWirePixel {
    // Starts as all zero. A Hextile background that no tile has specified yet therefore reads as
    // pixel value zero. In palette mode only b[0] is ever filled.
    uint8_t b[4] = {0, 0, 0, 0};
};

// A naive interpreter of server message bytes that keeps its own framebuffer, colour map and
// update count. TDecoderSession::Play feeds it each message before the engine sees it, and then
// demands exact equality. It is built for a single mode: bPalette fixes the pixel width and colour
// lookup for its whole life.
class TReferenceModel {
  public:
    // Every pixel starts as 0, which is fully transparent. Every colour map entry starts as 0,
    // except entry 0, which is opaque black. The PalettePixel test asserts the same start state on
    // the engine.
    TReferenceModel(int width, int height, bool bPalette)
        : iWidth(width), iHeight(height), bPalette(bPalette), FPixels(size_t(width) * size_t(height), 0u),
          FColours(kColourMapSize, 0u) {
        FColours[0] = OpaqueBlack;
    }

    // Applies whole server messages and returns how many bytes they took.
    size_t Apply(const Bytes& stream) {
        // Each call starts at byte 0 of the stream, so the stream must begin on a message
        // boundary. Play asserts that the returned count equals the stream size, so a truncated or
        // overlong test message fails before anything is sent.
        TReader r{stream};
        // Several messages may be concatenated in one stream, as in MessagesOfEveryTypeInOneBurst.
        // They are interpreted in order until the bytes run out.
        while (r.pos < stream.size()) {
            switch (r.U8()) {
            case 0:
                Update(r);
                break;
            case 1:
                ColourMap(r);
                break;
            case 2:
                break; // Bell
            case 3:
                // ServerCutText: Skip(3) passes the padding and returns the reader, U32 reads the
                // text length, and the outer Skip passes the text. For serverCutText("clip") this
                // consumes 3 + 4 + 4 bytes after the type byte.
                r.Skip(r.Skip(3).U32());
                break;
            default:
                // The rest of the stream cannot be framed without knowing this type's length. The
                // model stops here, and the short return makes Play's size assertion fail as well.
                ADD_FAILURE() << "the model met an unknown message type";
                return r.pos;
            }
        }
        return r.pos;
    }

    // Row-major with a stride of iWidth. Callers pass in-range coordinates; Fetch does the bounds
    // test for the model itself.
    quint32 At(int x, int y) const { return FPixels[size_t(y) * size_t(iWidth) + size_t(x)]; }
    quint32 Colour(int index) const { return FColours[size_t(index)]; }
    // Counts FramebufferUpdate messages, including those with no rectangles. Play compares its
    // growth with the engine's FramesReceived.
    qint64 Frames() const { return iFrames; }

    // A colour as the framebuffer holds it, read as a little-endian word: R | G << 8 | B << 16 | A << 24.
    static constexpr quint32 OpaqueBlack = 0xFF000000u;

  private:
    // Reads big-endian fields from one message stream. It holds a reference to the stream, so the
    // stream must outlive it. Reading past the end throws, and the exception ends the test as a
    // failure instead of reading stray memory.
    struct TReader {
        const Bytes& bytes;
        size_t pos = 0;
        uint8_t U8() {
            if (pos >= bytes.size()) throw std::out_of_range("the model read past the message");
            return bytes[pos++];
        }
        quint32 U16() {
            // The high byte is read into a variable first because the order in which the two
            // operands of | are evaluated is unspecified. Bytes 0x01 0x02 give 0x0102.
            const quint32 hi = U8();
            return hi << 8 | U8();
        }
        quint32 U32() {
            // Built from two U16 reads in the same way: 00 00 01 F4 gives 500. A negative encoding
            // type arrives as a large value and is cast back in Update.
            const quint32 hi = U16();
            return hi << 16 | U16();
        }
        // Returns the reader so that a skip can be chained with a read, as the ServerCutText case
        // does.
        TReader& Skip(size_t n) {
            for (size_t i = 0; i < n; ++i)
                U8();
            return *this;
        }
    };

    // Takes one byte in palette mode and four in true colour. This matches the bytes-per-pixel of
    // the format that the session sets with SetPixelFormat.
    TWirePixel ReadPixel(TReader& r) const {
        TWirePixel p;
        for (int i = 0; i < (bPalette ? 1 : 4); ++i)
            p.b[i] = r.U8();
        return p;
    }

    // True colour: red = byte 2, green = byte 1, blue = byte 0, the fourth byte ignored, alpha 255.
    // Palette: the colour map entry as it stands.
    quint32 ColourOf(const TWirePixel& p) const {
        // The byte indexes the entry as it stands when the pixel is read. A later
        // SetColourMapEntries does not recolour pixels already stored. Indices 0..255 always fall
        // inside the 513-entry table.
        if (bPalette) return FColours[p.b[0]];
        // Example: wire bytes 10 20 30 FF give 0xFF102030, which is 30 20 10 FF in memory. That is
        // the byte sequence the TrueColourPixel test expects.
        return OpaqueBlack | quint32(p.b[0]) << 16 | quint32(p.b[1]) << 8 | p.b[2];
    }

    // Coordinates are 64-bit so that x + i cannot overflow for 16-bit positions and sizes.
    // Anything outside the framebuffer is silently dropped, which is the clipping the engine must
    // match.
    void Store(qint64 x, qint64 y, quint32 colour) {
        if (x < 0 || y < 0 || x >= iWidth || y >= iHeight) return;
        FPixels[size_t(y) * size_t(iWidth) + size_t(x)] = colour;
    }
    quint32 Fetch(qint64 x, qint64 y) const {
        // A copy source outside the framebuffer reads as 0 (transparent). The engine must deliver
        // the same value for the clipped parts of CopyRect sources.
        if (x < 0 || y < 0 || x >= iWidth || y >= iHeight) return 0;
        return At(int(x), int(y));
    }
    // The colour is resolved once. In palette mode a fill uses the map entry as it stands at that
    // moment.
    void Fill(qint64 x, qint64 y, qint64 w, qint64 h, const TWirePixel& p) {
        const quint32 colour = ColourOf(p);
        for (qint64 j = 0; j < h; ++j)
            for (qint64 i = 0; i < w; ++i)
                Store(x + i, y + j, colour);
    }

    void Update(TReader& r) {
        // The padding byte after the message type.
        r.U8();
        const quint32 rects = r.U16();
        for (quint32 n = 0; n < rects; ++n) {
            const qint64 x = r.U16(), y = r.U16(), w = r.U16(), h = r.U16();
            // The encoding is signed on the wire; the cast restores negative pseudo-encodings such
            // as -240.
            const qint32 encoding = qint32(r.U32());
            if (encoding == 0) {
                // Raw: every pixel is read from the stream, even when Store drops it. This keeps
                // the reader aligned for the next rectangle.
                for (qint64 j = 0; j < h; ++j)
                    for (qint64 i = 0; i < w; ++i)
                        Store(x + i, y + j, ColourOf(ReadPixel(r)));
            } else if (encoding == 1) {
                // CopyRect carries only the source position; its width and height come from the
                // rectangle header.
                const qint64 sx = r.U16(), sy = r.U16();
                std::vector<quint32> source;
                // The whole source is captured before any destination pixel is written.
                // Overlapping copies in any direction therefore behave as if read from a snapshot.
                // For a copy that moves down by 5 rows, a row-by-row write would otherwise read
                // rows it had just overwritten.
                for (qint64 j = 0; j < h; ++j)
                    for (qint64 i = 0; i < w; ++i)
                        source.push_back(Fetch(sx + i, sy + j));
                for (qint64 j = 0; j < h; ++j)
                    for (qint64 i = 0; i < w; ++i)
                        Store(x + i, y + j, source[size_t(j * w + i)]);
            } else if (encoding == 2) {
                // RRE: the subrectangle count, then the background pixel that fills the whole
                // rectangle.
                const quint32 subrects = r.U32();
                Fill(x, y, w, h, ReadPixel(r));
                for (quint32 s = 0; s < subrects; ++s) {
                    const TWirePixel p = ReadPixel(r);
                    const qint64 sx = r.U16(), sy = r.U16(), sw = r.U16(), sh = r.U16();
                    // Subrectangle offsets are relative to the rectangle, and the fill is not
                    // clipped to the rectangle, only to the framebuffer.
                    // RreWithSubrectanglesInAndBeyondItsRectangle relies on this.
                    Fill(x + sx, y + sy, sw, sh, p);
                }
            } else if (encoding == 5) {
                Hextile(r, x, y, w, h);
            }
            // Any other encoding has nothing after its header.
        }
        // Counted once per update, whatever its rectangles were.
        ++iFrames;
    }

    // Tiles are visited row by row, left to right, and the last row and column may be smaller than
    // 16. A 17x17 rectangle has tiles of 16x16, 1x16, 16x1 and 1x1, in that order. Background and
    // foreground live for the whole rectangle, so a tile that specifies neither inherits them from
    // an earlier tile.
    void Hextile(TReader& r, qint64 x, qint64 y, qint64 w, qint64 h) {
        TWirePixel background, foreground;
        for (qint64 ty = y; ty < y + h; ty += 16) {
            const qint64 th = std::min<qint64>(16, y + h - ty);
            for (qint64 tx = x; tx < x + w; tx += 16) {
                const qint64 tw = std::min<qint64>(16, x + w - tx);
                const uint8_t sub = r.U8();
                // A raw tile reads its tw x th pixels and skips the other flags. It leaves
                // background and foreground as they were for the tiles that follow.
                if (sub & kHextileRaw) {
                    for (qint64 j = 0; j < th; ++j)
                        for (qint64 i = 0; i < tw; ++i)
                            Store(tx + i, ty + j, ColourOf(ReadPixel(r)));
                    continue;
                }
                if (sub & kHextileBackgroundSpecified) background = ReadPixel(r);
                if (sub & kHextileForegroundSpecified) foreground = ReadPixel(r);
                // Without the AnySubrects flag no count byte is present. With it, a count of 0 is
                // legal and means a background-only tile.
                const int count = (sub & kHextileAnySubrects) ? r.U8() : 0;
                // The background fill comes first, also when the background was not specified in
                // this tile: it is the inherited value, or pixel value zero for the first tile.
                Fill(tx, ty, tw, th, background);
                for (int s = 0; s < count; ++s) {
                    // Coloured subrectangles carry their own pixel and do not change the
                    // foreground. Uncoloured ones use the foreground as it stands.
                    const TWirePixel p = (sub & kHextileSubrectsColoured) ? ReadPixel(r) : foreground;
                    const uint8_t xy = r.U8(), wh = r.U8();
                    // The high nibble of xy is x and the low nibble is y. Width and height are
                    // stored minus one, so each nibble stands for 1..16. The fill is clipped only
                    // to the framebuffer, so a subrectangle may spill past its tile, and a later
                    // tile can then paint over it.
                    Fill(tx + (xy >> 4), ty + (xy & 15), (wh >> 4) + 1, (wh & 15) + 1, p);
                }
            }
        }
    }

    void ColourMap(TReader& r) {
        // The padding byte after the type.
        r.U8();
        const quint32 first = r.U16(), count = r.U16();
        // Entry 0 goes back to opaque black on every SetColourMapEntries, including one with no
        // entries. If the message itself sets entry 0, the loop below overrides the reset.
        FColours[0] = OpaqueBlack;
        for (quint32 k = 0; k < count; ++k) {
            const quint32 red = r.U16(), green = r.U16(), blue = r.U16();
            // The index is 32-bit, so a range such as 65534 + 4 does not wrap to entries 0 and 1.
            // Entries at 513 or beyond are read and discarded, which keeps the stream in step.
            if (first + k < quint32(kColourMapSize))
                FColours[first + k] = OpaqueBlack | (blue >> 8) << 16 | (green >> 8) << 8 | (red >> 8);
        }
    }

    int iWidth, iHeight;
    // Chooses pixel width and colour lookup; fixed at construction.
    bool bPalette;
    std::vector<quint32> FPixels;
    std::vector<quint32> FColours;
    // Compared only as a difference across one Play, so its starting value does not matter.
    qint64 iFrames = 0;
};

// ---- comparing the engine with the model -------------------------------------------------------------

quint32 EnginePixel(const TVNCProto& vnc, int x, int y) {
    // Four bytes per pixel at offset 4 * x in the row. They are assembled little-endian so that
    // the word has the model's layout on any host byte order.
    const uchar* p = vnc.FrameBuffer().Image().constScanLine(y) + 4 * x;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Reports the first mismatch only, with coordinates and both values in hex. The size check comes
// first so that the pixel loop never reads outside a wrongly sized image.
testing::AssertionResult FrameMatches(const TVNCProto& vnc, const TReferenceModel& model) {
    if (vnc.FrameBuffer().Image().width() != kWidth || vnc.FrameBuffer().Image().height() != kHeight)
        return testing::AssertionFailure() << "the framebuffer is " << vnc.FrameBuffer().Image().width()
                                           << "x" << vnc.FrameBuffer().Image().height();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (EnginePixel(vnc, x, y) != model.At(x, y))
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << std::hex << EnginePixel(vnc, x, y)
                       << ", expected " << model.At(x, y);
    return testing::AssertionSuccess();
}

// Every pixel that differs between the two frames lies inside the area the engine reported as changed.
testing::AssertionResult ChangesAreInside(const QImage& before, const QImage& after, const QRegion& changed) {
    // Only pixels that actually changed must lie inside the region. The region may be larger than
    // the change, for example where a copy writes the same colours. The images must be the same
    // size, which FrameMatches has checked before this runs.
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y) && !changed.contains(QPoint(x, y)))
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") changed outside the reported area";
    return testing::AssertionSuccess();
}

// Checks all 513 entries, including those no message has set. Those must stay 0 in both the engine
// and the model.
testing::AssertionResult ColourMapMatches(const TVNCProto& vnc, const TReferenceModel& model) {
    for (int i = 0; i < kColourMapSize; ++i)
        if (vnc.FrameBuffer().Colours()[size_t(i)] != model.Colour(i))
            return testing::AssertionFailure()
                   << "colour map entry " << i << " is " << std::hex << vnc.FrameBuffer().Colours()[size_t(i)]
                   << ", expected " << model.Colour(i);
    return testing::AssertionSuccess();
}

// ---- pictures on the wire ----------------------------------------------------------------------------

// Colour ids 0..255 as wire pixels of either mode: in palette mode the id is the index; in true colour
// it stands for a colour of its own, sent with a non-zero fourth byte that must not matter.
struct TWire {
    bool bPalette;

    // Spreads ids over 24-bit colours: a 32-bit multiply that wraps, then bits 8..31 masked to 24
    // bits. Used for true-colour pixels, the standard colour map and the random picture alike.
    static uint32_t Rgb(uint8_t id) { return (uint32_t(id) * 0x9E3779B1u >> 8) & 0xFFFFFFu; }

    int P() const { return bPalette ? 1 : 4; }
    // Blue, green, red, then the marker byte. ColourOf takes red from byte 2, so Px(id) decodes to
    // exactly Rgb(id).
    Bytes Px(uint8_t id) const {
        if (bPalette) return {id};
        const uint32_t rgb = Rgb(id);
        return {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0xA5};
    }
    // w x h pixels, row by row, of the ids idOf(column, row).
    Bytes Pixels(int w, int h, const std::function<uint8_t(int, int)>& idOf) const {
        Bytes out;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const Bytes p = Px(idOf(i, j));
                out.insert(out.end(), p.begin(), p.end());
            }
        return out;
    }
    Bytes Solid(int w, int h, uint8_t id) const {
        return Pixels(w, h, [id](int, int) { return id; });
    }
    // A pattern in which every pixel of a small area differs.
    Bytes Pattern(int w, int h, uint8_t seed) const {
        // Ids stay in 1..199, so in palette mode every pattern pixel refers to an entry of the
        // standard colour map and is opaque. For seed 3 the first row starts 4, 11, 18.
        return Pixels(w, h, [seed](int i, int j) { return uint8_t(1 + (seed + i * 7 + j * 13) % 199); });
    }
};

// Colours for ids 1..199 (0 stays opaque black, 200..255 are never set); each 16-bit component carries
// low-byte noise that the engine must drop.
Bytes StandardColourMap() {
    // The top byte of each component equals the matching byte of TWire::Rgb(id). A palette index
    // therefore draws the same framebuffer word as the same id in true colour. The low bytes carry
    // the id, 0x7F and 0xFF as noise.
    std::vector<Rgb16> colours;
    for (int id = 1; id < 200; ++id) {
        const uint32_t rgb = TWire::Rgb(uint8_t(id));
        colours.push_back({uint16_t((rgb >> 16 & 0xFF) << 8 | id), uint16_t((rgb >> 8 & 0xFF) << 8 | 0x7F),
                           uint16_t((rgb & 0xFF) << 8 | 0xFF)});
    }
    // Starts at entry 1, so entry 0 keeps its opaque black.
    return setColourMapEntries(1, colours);
}

HextileSubrect Sub(uint8_t x, uint8_t y, uint8_t w, uint8_t h, Bytes pixel = {}) {
    return {x, y, w, h, std::move(pixel)};
}

// ---- an engine and its model, fed the same messages -------------------------------------------------

using TSendFn = std::function<void(FakeRfbServer&, const Bytes&)>;

// The whole message is handed to the server in one send.
void SendWhole(FakeRfbServer& server, const Bytes& message) {
    server.send(message);
}

// Pairs an engine session with a reference model and a TWire in the same mode. Call Start once,
// then Play for each message. Every Play leaves the engine and the model checked equal.
class TDecoderSession {
  public:
    explicit TDecoderSession(bool bPalette) : wire{bPalette}, model(kWidth, kHeight, bPalette) {}

    // Connects in the mode's pixel format; palette mode gets the standard colour map.
    void Start(bool bStandardColourMap = true) {
        // The server announces its default pixel format. The session then sets its own format for
        // the mode chosen.
        ASSERT_TRUE(s.Connect({.serverInit = {kWidth, kHeight, PixelFormat{}, "decoders", {}}}));
        // The mode must be set before SetPixelFormat, which sends the format for that mode.
        s.vnc.SetTrueColor(!wire.bPalette);
        ASSERT_TRUE(s.vnc.SetPixelFormat());
        s.vnc.SetListener(&heard);
        if (wire.bPalette && bStandardColourMap) {
            // Loaded through Play so that the model holds the same colour map as the engine.
            ASSERT_NO_FATAL_FAILURE(Play(StandardColourMap()));
        }
    }

    // Sends messages, runs update cycles until the engine has taken as many bytes as they hold, and
    // compares the engine with the model.
    void Play(const Bytes& messages, const TSendFn& sendFn = SendWhole) {
        const qint64 receivedBefore = s.vnc.BytesReceived(), framesBefore = s.vnc.FramesReceived();
        const qint64 modelFramesBefore = model.Frames();
        // A copy is taken because Image() gives the live framebuffer, which the update cycles
        // below change.
        const QImage before = s.vnc.FrameBuffer().Image().copy();
        // Drops any changed area left over, so the check at the end sees only what this message
        // drew.
        s.vnc.FrameBuffer().TakeChanged();
        // The model runs before the engine. A malformed test message fails here rather than
        // leaving the engine waiting on the socket.
        ASSERT_EQ(model.Apply(messages), messages.size());
        sendFn(s.server, messages);
        const qint64 expected = qint64(messages.size());
        // Runs update cycles until the engine has consumed as many bytes as were sent. A single
        // cycle may take only part of a message, for example when it arrives in pieces. The count
        // of 1000 ends a loop in which no progress is made.
        for (int cycles = 0; s.vnc.BytesReceived() - receivedBefore < expected; ++cycles) {
            ASSERT_LT(cycles, 1000) << "the engine stopped taking bytes";
            ASSERT_TRUE(s.WaitBuffered(1)) << "the engine waits for bytes the messages do not hold";
            ASSERT_TRUE(s.vnc.UpdateFrameBuffer(0, 0, kWidth, kHeight, true));
        }
        // Once the engine and the model part, every later comparison would only repeat the first.
        ASSERT_EQ(s.vnc.BytesReceived() - receivedBefore, expected);
        ASSERT_EQ(s.vnc.FramesReceived() - framesBefore, model.Frames() - modelFramesBefore);
        ASSERT_TRUE(FrameMatches(s.vnc, model));
        // TakeChanged both returns and clears the area, so each Play inspects its own message's
        // changes only.
        ASSERT_TRUE(ChangesAreInside(before, s.vnc.FrameBuffer().Image(), s.vnc.FrameBuffer().TakeChanged()));
        ASSERT_TRUE(ColourMapMatches(s.vnc, model));
        // Any error the scripted server recorded also fails the message that caused it.
        ASSERT_TRUE(s.server.scriptErrors().empty());
    }

    // Paints the whole framebuffer with a pattern, so that copies and clipping have something to show.
    void PaintBackground() {
        // Seed 3 fills every pixel with one of ids 1..199, so copies and clipped writes have
        // distinct values to move or keep.
        Play(UpdateBuilder().raw(0, 0, kWidth, kHeight, wire.Pattern(kWidth, kHeight, 3)).build());
    }

    TRecordingListener heard; // declared first: the engine tells it until the engine is gone
    TEngineSession s;
    TWire wire;
    // Built after wire in declaration order, with the same mode.
    TReferenceModel model;
};

// ---- the table of pictures and rectangles ------------------------------------------------------------

struct TDecoderCase {
    const char* sName;
    // The messages, sent and checked one after the other.
    std::function<std::vector<Bytes>(const TWire&)> Messages;
};

// Each case builds its messages from the TWire passed in, so one geometry is tested in both modes.
// The messages are played one at a time after the background has been painted.
std::vector<TDecoderCase> DecoderCases() {
    return {
        {"RawInsideClippedAndOutside",
         [](const TWire& w) {
             // The rectangle at 45,36 keeps 5x4 of its 10x8 pixels, and the two wholly outside
             // keep none. All their pixel bytes must still be consumed, which the final 1x1 at 0,0
             // proves.
             return std::vector<Bytes>{UpdateBuilder()
                                           .raw(2, 3, 5, 4, w.Pattern(5, 4, 1))
                                           .raw(45, 36, 10, 8, w.Pattern(10, 8, 2)) // right and bottom cut
                                           .raw(60, 10, 3, 3, w.Pattern(3, 3, 3))   // wholly outside
                                           .raw(10, 50, 2, 2, w.Pattern(2, 2, 4))   // wholly outside
                                           .raw(0, 0, 1, 1, w.Px(9))                // still in step
                                           .build()};
         }},
        {"RawEmptyAndTenByTen",
         [](const TWire& w) {
             // A zero width or zero height means a rectangle with no pixel bytes at all.
             return std::vector<Bytes>{UpdateBuilder()
                                           .raw(1, 1, 0, 5, {})
                                           .raw(1, 1, 5, 0, {})
                                           .raw(20, 20, 10, 10, w.Pattern(10, 10, 5))
                                           .build()};
         }},
        {"CopyRectOverlappingDown",
         [](const TWire&) {
             // Arguments are destination x, y, width, height, then source x, y. The destination
             // lies 5 rows below the source, so rows 8..17 are both read and written.
             return std::vector<Bytes>{UpdateBuilder().copyRect(5, 8, 20, 15, 5, 3).build()};
         }},
        {"CopyRectOverlappingUp",
         [](const TWire&) {
             return std::vector<Bytes>{UpdateBuilder().copyRect(5, 3, 20, 15, 5, 8).build()};
         }},
        {"CopyRectOverlappingRight",
         [](const TWire&) {
             return std::vector<Bytes>{UpdateBuilder().copyRect(9, 5, 20, 10, 4, 5).build()};
         }},
        {"CopyRectOverlappingLeft",
         [](const TWire&) {
             return std::vector<Bytes>{UpdateBuilder().copyRect(4, 5, 20, 10, 9, 5).build()};
         }},
        {"CopyRectOverlappingDiagonally",
         [](const TWire&) {
             // Each of the four copies overlaps its source diagonally. They are applied in order,
             // each reading what the one before it left.
             return std::vector<Bytes>{UpdateBuilder()
                                           .copyRect(12, 10, 20, 20, 9, 6) // down and right
                                           .copyRect(3, 2, 20, 20, 6, 5)   // up and left
                                           .copyRect(2, 15, 20, 20, 6, 12) // down and left
                                           .copyRect(20, 1, 20, 20, 17, 4) // up and right
                                           .build()};
         }},
        {"CopyRectSourceOutside",
         [](const TWire&) {
             // The clipped parts of each source (past column 49 or row 39) must arrive as
             // transparent, because the model's Fetch returns 0 there.
             return std::vector<Bytes>{UpdateBuilder()
                                           .copyRect(0, 0, 20, 10, 40, 35)   // partly outside
                                           .copyRect(25, 12, 5, 5, 100, 100) // wholly outside
                                           .copyRect(30, 20, 10, 10, 45, 0)  // right part outside
                                           .build()};
         }},
        {"CopyRectDestinationOutside",
         [](const TWire&) {
             // The first copy keeps 5x5 of its destination. The second lies wholly outside and
             // must change nothing.
             return std::vector<Bytes>{
                 UpdateBuilder().copyRect(45, 35, 10, 10, 0, 0).copyRect(70, 0, 4, 4, 0, 0).build()};
         }},
        {"RreWithSubrectanglesInAndBeyondItsRectangle",
         [](const TWire& w) {
             // Subrectangle offsets are from 3,4. The second one covers rows 6..25, below the
             // rectangle's last row of 18. The last one starts at 43,34 and is clipped by the
             // framebuffer.
             return std::vector<Bytes>{UpdateBuilder()
                                           .rre(3, 4, 20, 15, w.Px(10),
                                                {{w.Px(20), 1, 1, 5, 5},
                                                 {w.Px(30), 10, 2, 10, 20}, // below its rectangle
                                                 {w.Px(40), 0, 0, 2, 2},
                                                 {w.Px(50), 40, 30, 20, 20}}) // beyond the framebuffer
                                           .build()};
         }},
        {"RreWithoutSubrectanglesIsAFill",
         [](const TWire& w) {
             return std::vector<Bytes>{
                 UpdateBuilder().rre(6, 7, 9, 8, w.Px(77), {}).rre(45, 35, 10, 10, w.Px(78), {}).build()};
         }},
        {"RrePartlyOutside",
         [](const TWire& w) {
             // The trailing raw rectangle shows that the clipped RRE left the reader in step.
             return std::vector<Bytes>{UpdateBuilder()
                                           .rre(40, 30, 20, 20, w.Px(11), {{w.Px(12), 5, 5, 10, 3}})
                                           .raw(0, 0, 2, 1, w.Pattern(2, 1, 6))
                                           .build()};
         }},
        {"HextileTileOrderSeventeenSquare",
         [](const TWire& w) {
             // 17x17 gives four tiles, and the raw tiles' pattern sizes match them: 16x16, 1x16,
             // 16x1, 1x1. A wrong tile order would misplace or misread them.
             HextileTiles raw, solid;
             raw.rawTile(w.Pattern(16, 16, 1))
                 .rawTile(w.Pattern(1, 16, 2))
                 .rawTile(w.Pattern(16, 1, 3))
                 .rawTile(w.Px(4));
             solid.tile(w.Px(21)).tile(w.Px(22)).tile(w.Px(23)).tile(w.Px(24));
             return std::vector<Bytes>{UpdateBuilder().hextile(5, 5, 17, 17, raw.bytes()).build(),
                                       UpdateBuilder().hextile(25, 20, 17, 17, solid.bytes()).build()};
         }},
        {"HextileZeroSubencodingCarriesTheBackground",
         [](const TWire& w) {
             HextileTiles tiles;
             // 48x20 is three tiles across and two rows down. Subencoding 0 repeats the last
             // background: the first row is all id 30, the second all id 31.
             tiles.tile(w.Px(30)).custom(0).custom(0).tile(w.Px(31)).custom(0).custom(0);
             return std::vector<Bytes>{UpdateBuilder().hextile(0, 0, 48, 20, tiles.bytes()).build()};
         }},
        {"HextileFirstTileWithoutBackgroundUsesPixelValueZero",
         [](const TWire& w) {
             HextileTiles tiles;
             // The first tile specifies nothing, so its fill is pixel value zero. That is entry 0
             // in palette mode and opaque black in true colour.
             tiles.custom(0).tile(w.Px(32)).custom(0);
             // Entry 0 gets a colour of its own first, so that value 0 differs from black in palette mode.
             return std::vector<Bytes>{setColourMapEntries(0, {{0x1200, 0x3400, 0x5600}}),
                                       UpdateBuilder().hextile(10, 10, 40, 10, tiles.bytes()).build()};
         }},
        {"HextileRawTileLeavesBackgroundAndForeground",
         [](const TWire& w) {
             HextileTiles tiles;
             // The third tile's subrectangle, at 8,8 with size 3x5, must still use background 40
             // and foreground 41 from the first tile, across the raw tile between them.
             tiles.tile(w.Px(40), w.Px(41), {Sub(2, 2, 4, 4)})
                 .rawTile(w.Pattern(16, 16, 7))
                 .custom(kHextileAnySubrects, {1, hextileXY(8, 8), hextileWH(3, 5)});
             return std::vector<Bytes>{UpdateBuilder().hextile(0, 0, 48, 16, tiles.bytes()).build()};
         }},
        {"HextileColouredSubrectanglesLeaveTheForeground",
         [](const TWire& w) {
             HextileTiles tiles;
             // The third tile's uncoloured subrectangles must use foreground 43. Neither coloured
             // id 44 nor id 45 from the second tile may replace it.
             tiles.tile(w.Px(42), w.Px(43), {})
                 .tile(std::nullopt, std::nullopt, {Sub(1, 1, 3, 3, w.Px(44)), Sub(9, 9, 7, 2, w.Px(45))})
                 .custom(kHextileAnySubrects,
                         {2, hextileXY(0, 0), hextileWH(2, 2), hextileXY(14, 15), hextileWH(2, 1)});
             return std::vector<Bytes>{UpdateBuilder().hextile(0, 16, 48, 16, tiles.bytes()).build()};
         }},
        {"HextileAnySubrectsWithCountZero",
         [](const TWire& w) {
             // The background pixel followed by a count byte of 0: the tile is filled with
             // background 46 and has no subrectangles.
             Bytes following = w.Px(46);
             following.push_back(0);
             HextileTiles tiles;
             tiles.custom(kHextileBackgroundSpecified | kHextileAnySubrects, following).tile(w.Px(47));
             return std::vector<Bytes>{UpdateBuilder().hextile(3, 3, 32, 10, tiles.bytes()).build()};
         }},
        {"HextileSubrectangleBeyondItsTile",
         [](const TWire& w) {
             HextileTiles single, edge, inner;
             // The subrectangle runs to 16,16, past the 8x8 rectangle, and is drawn there.
             single.tile(w.Px(50), w.Px(51), {Sub(4, 4, 12, 12)});              // an 8x8 rectangle
             edge.tile(w.Px(52), std::nullopt, {Sub(5, 5, 16, 16, w.Px(53))});  // past the framebuffer
             // The first tile's subrectangle reaches x 18..33, into the second tile at 26..29. The
             // second tile's background fill then paints over that part.
             inner.tile(w.Px(54), w.Px(55), {Sub(8, 0, 16, 4)}).tile(w.Px(56)); // the next tile paints over
             return std::vector<Bytes>{UpdateBuilder()
                                           .hextile(0, 0, 8, 8, single.bytes())
                                           .hextile(40, 30, 10, 10, edge.bytes())
                                           .hextile(10, 20, 20, 8, inner.bytes())
                                           .build()};
         }},
        {"HextilePartlyOutside",
         [](const TWire& w) {
             HextileTiles tiles;
             // A 30x20 rectangle makes tiles of 16x16, 14x16, 16x4 and 14x4. Placed at 40,30, only
             // 10x10 of it is inside the framebuffer.
             tiles.rawTile(w.Pattern(16, 16, 8))
                 .tile(w.Px(60), w.Px(61), {Sub(0, 0, 14, 2), Sub(3, 10, 2, 6)})
                 .rawTile(w.Pattern(16, 4, 9))
                 .tile(w.Px(62), std::nullopt, {Sub(0, 0, 1, 1, w.Px(63))});
             return std::vector<Bytes>{UpdateBuilder()
                                           .hextile(40, 30, 30, 20, tiles.bytes())
                                           .hextile(4, 4, 0, 7, {}) // no tiles at all
                                           .raw(0, 0, 1, 1, w.Px(64))
                                           .build()};
         }},
        {"UnknownEncodingTakesOnlyItsHeader",
         [](const TWire& w) {
             // Encoding types the model does not know are followed by no data. The raw rectangle
             // after them must land exactly.
             return std::vector<Bytes>{UpdateBuilder()
                                           .any(0, 0, 10, 10, 1000, {})
                                           .any(0, 0, 10, 10, -240, {})
                                           .raw(1, 1, 2, 2, w.Pattern(2, 2, 10))
                                           .build()};
         }},
        {"UpdateWithoutRectangles", [](const TWire&) { return std::vector<Bytes>{UpdateBuilder().build()}; }},
        {"FortyThousandRectangles",
         [](const TWire& w) {
             UpdateBuilder update;
             // 40000 rectangles fit the 16-bit count. They cycle over the 2000 positions of 50x40,
             // so each position is written 20 times and the last write wins.
             for (int i = 0; i < 40000; ++i)
                 update.raw(uint16_t(i % kWidth), uint16_t(i / kWidth % kHeight), 1, 1,
                            w.Px(uint8_t(1 + i * 31 % 199)));
             return std::vector<Bytes>{update.build()};
         }},
        {"ColourMapFirstOneResetsEntryZero",
         [](const TWire& w) {
             // Pixels with ids 0 and 1. In palette mode, pixel 0 is red after the first map and
             // black after the second, because the second message resets entry 0. In true colour
             // the map has no effect on them.
             const Bytes indexZero =
                 UpdateBuilder()
                     .raw(0, 0, 2, 1, w.Pixels(2, 1, [](int i, int) { return uint8_t(i); }))
                     .build();
             return std::vector<Bytes>{setColourMapEntries(0, {{0xFF00, 0, 0}}), indexZero,
                                       setColourMapEntries(1, {{0, 0xFF00, 0}}), indexZero};
         }},
        {"ColourMapWithoutEntries",
         [](const TWire& w) {
             // An empty SetColourMapEntries is 6 bytes. It still resets entry 0, which the first
             // message had just set.
             return std::vector<Bytes>{setColourMapEntries(0, {{0xFF00, 0xFF00, 0}}),
                                       setColourMapEntries(5, {}),
                                       UpdateBuilder().raw(0, 0, 6, 1, w.Pattern(6, 1, 0)).build()};
         }},
        {"ColourMapTakesTheTopByteOfEachComponent",
         [](const TWire& w) {
             // Only top bytes count: entry 7 becomes red FF, green 80, blue 00, and entry 8
             // becomes red 01, green 7F, blue FE.
             return std::vector<Bytes>{
                 setColourMapEntries(7, {{0xFFFF, 0x8000, 0x00FF}, {0x0100, 0x7FFF, 0xFE01}}),
                 UpdateBuilder()
                     .raw(0, 0, 2, 1, w.Pixels(2, 1, [](int i, int) { return uint8_t(7 + i); }))
                     .build()};
         }},
        {"ColourMapEntriesPastTheTable",
         [](const TWire& w) {
             std::vector<Rgb16> colours(10, Rgb16{0x1100, 0x2200, 0x3300});
             // Entries 510..512 are stored and 513..519 dropped. At 600 all ten are dropped, but
             // their bytes are consumed.
             return std::vector<Bytes>{setColourMapEntries(510, colours), setColourMapEntries(600, colours),
                                       UpdateBuilder().raw(0, 0, 1, 1, w.Px(5)).build()};
         }},
        {"ColourMapRangeBeyond16Bits",
         [](const TWire& w) {
             std::vector<Rgb16> colours(10, Rgb16{0x4400, 0x5500, 0x6600});
             // 65530 + 10 runs past 65535. Wrapped at 16 bits, entries 0..3 would be overwritten,
             // and the pattern with seed 0 draws ids 1, 8, 15, 22, which would show it.
             return std::vector<Bytes>{setColourMapEntries(65530, colours),
                                       UpdateBuilder().raw(0, 0, 4, 1, w.Pattern(4, 1, 0)).build()};
         }},
        {"IndicesNeverSetAreTransparent",
         [](const TWire& w) {
             // Ids 200, 218, 236 and 254 are never set in the standard map, so they draw
             // transparent in palette mode. In true colour they are ordinary colours.
             return std::vector<Bytes>{
                 UpdateBuilder()
                     .raw(0, 0, 4, 1, w.Pixels(4, 1, [](int i, int) { return uint8_t(200 + 18 * i); }))
                     .build()};
         }},
        {"MessagesOfEveryTypeInOneBurst",
         [](const TWire& w) {
             // Five messages of four types in one send. The copy reads the 3x3 area the first
             // update drew.
             return std::vector<Bytes>{
                 concat({UpdateBuilder().raw(0, 0, 3, 3, w.Pattern(3, 3, 11)).build(), bell(),
                         setColourMapEntries(3, {{0x9900, 0x8800, 0x7700}}), serverCutText("clip"),
                         UpdateBuilder().copyRect(10, 10, 3, 3, 0, 0).build()})};
         }},
    };
}

struct TDecoderParam {
    bool bPalette;
    TDecoderCase c;
};

std::string ModeName(bool bPalette) {
    return bPalette ? "Palette" : "TrueColour";
}

// Gives gtest a readable form of the parameter for its failure output.
void PrintTo(const TDecoderParam& p, std::ostream* os) {
    *os << ModeName(p.bPalette) << " " << p.c.sName;
}

class DecoderTable : public testing::TestWithParam<TDecoderParam> {};

// Each message is played and checked on its own, so a failure names the first message where the
// engine and the model part.
TEST_P(DecoderTable, EngineEqualsTheReferenceModel) {
    TDecoderSession d(GetParam().bPalette);
    ASSERT_NO_FATAL_FAILURE(d.Start());
    ASSERT_NO_FATAL_FAILURE(d.PaintBackground());
    for (const Bytes& message : GetParam().c.Messages(d.wire))
        ASSERT_NO_FATAL_FAILURE(d.Play(message));
}

// Every case twice: true colour first, then palette.
std::vector<TDecoderParam> AllDecoderParams() {
    std::vector<TDecoderParam> params;
    for (bool bPalette : {false, true})
        for (const TDecoderCase& c : DecoderCases())
            params.push_back({bPalette, c});
    return params;
}

// Test names such as Palette_CopyRectOverlappingUp. Case names therefore hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(BothModes, DecoderTable, testing::ValuesIn(AllDecoderParams()),
                         [](const testing::TestParamInfo<TDecoderParam>& info) {
                             return ModeName(info.param.bPalette) + "_" + info.param.c.sName;
                         });

// ---- delivery in pieces ------------------------------------------------------------------------------

class DecoderMode : public testing::TestWithParam<bool> {};

// One update of every encoding, with a Hextile rectangle of several tile kinds.
Bytes MixedUpdate(const TWire& w) {
    // 32x20 gives four tiles: one with two subrectangles, a raw tile, a tile repeating background
    // 70, and one with a coloured subrectangle over that background.
    HextileTiles tiles;
    tiles.tile(w.Px(70), w.Px(71), {Sub(1, 2, 3, 4), Sub(10, 10, 6, 6)})
        .rawTile(w.Pattern(16, 16, 12))
        .custom(0)
        .tile(std::nullopt, std::nullopt, {Sub(0, 0, 16, 1, w.Px(72))});
    // The copy at the end reads from where the raw rectangle was just drawn, so it depends on the
    // decoding before it.
    return UpdateBuilder()
        .raw(30, 2, 7, 6, w.Pattern(7, 6, 13))
        .rre(1, 20, 12, 12, w.Px(73), {{w.Px(74), 2, 2, 3, 3}, {w.Px(75), 6, 1, 4, 9}})
        .hextile(14, 14, 32, 20, tiles.bytes())
        .copyRect(0, 0, 10, 10, 30, 2)
        .build();
}

void SendInSmallPieces(FakeRfbServer& server, const Bytes& message) {
    // The engine must resume messages that stop partway, across several update cycles.
    server.sendSlowly(message, 5, 1);
}

void SendWithAPauseInTheMiddle(FakeRfbServer& server, const Bytes& message) {
    // Integer halving: a 101-byte message goes out as 50 bytes, the pause, then 51.
    const auto middle = message.begin() + ptrdiff_t(message.size() / 2);
    server.send(Bytes(message.begin(), middle));
    server.pause(300);
    server.send(Bytes(middle, message.end()));
}

TEST_P(DecoderMode, AnUpdateArrivingInSmallPiecesDecodesTheSame) {
    TDecoderSession d(GetParam());
    ASSERT_NO_FATAL_FAILURE(d.Start());
    ASSERT_NO_FATAL_FAILURE(d.PaintBackground());
    ASSERT_NO_FATAL_FAILURE(d.Play(MixedUpdate(d.wire), SendInSmallPieces));
}

TEST_P(DecoderMode, AnUpdateWithAPauseInTheMiddleIsWaitedFor) {
    TDecoderSession d(GetParam());
    ASSERT_NO_FATAL_FAILURE(d.Start());
    // No background is painted here, so the copy in MixedUpdate also moves untouched transparent
    // pixels.
    ASSERT_NO_FATAL_FAILURE(d.Play(MixedUpdate(d.wire), SendWithAPauseInTheMiddle));
}

// ---- randomized differential -------------------------------------------------------------------------

// A blocky random picture of colour ids, larger than the framebuffer so that rectangles can reach
// past its edges; some areas are noise so that Hextile picks raw tiles and RRE many subrectangles.
class TRandomPicture {
  public:
    // 20 pixels wider and taller than the framebuffer, so random rectangles can reach past its
    // right and bottom edges.
    static constexpr int Width = kWidth + 20;
    static constexpr int Height = kHeight + 20;

    // The picture is filled with the first of 2 to 6 random ids, gets 0 to 8 blocks in those ids,
    // and in 3 out of 10 pictures a block of per-pixel noise. Ids 0 and 200..255 are possible and
    // in palette mode draw black or transparent, as in the model.
    explicit TRandomPicture(std::mt19937& rng) : ids(size_t(Width) * Height) {
        std::vector<uint8_t> palette(size_t(Pick(rng, 2, 6)));
        for (uint8_t& id : palette)
            id = uint8_t(Pick(rng, 0, 255));
        std::fill(ids.begin(), ids.end(), palette[0]);
        for (int blocks = Pick(rng, 0, 8); blocks > 0; --blocks)
            Paint(
                rng, [&] { return palette[size_t(Pick(rng, 0, int(palette.size()) - 1))]; }, false);
        if (Pick(rng, 0, 9) < 3)
            Paint(
                rng, [&] { return uint8_t(Pick(rng, 0, 255)); }, true);
    }

    // Row-major with stride Width; x and y must lie inside the picture.
    uint8_t At(int x, int y) const { return ids[size_t(y) * Width + size_t(x)]; }

    IndexedImage Indexed() const {
        IndexedImage img(Width, Height);
        img.pixels = ids;
        return img;
    }
    // Colours go through TWire::Rgb, so true-colour encodings of this picture decode to the ids'
    // fixed colours.
    RgbImage Rgb() const {
        RgbImage img(Width, Height);
        for (size_t i = 0; i < ids.size(); ++i)
            img.pixels[i] = TWire::Rgb(ids[i]);
        return img;
    }

    // Both bounds are inclusive: Pick(rng, 0, 9) < 3 holds for 3 of 10 values.
    static int Pick(std::mt19937& rng, int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    }

  private:
    // A random block, of one colour or (bPerPixel) of a colour per pixel.
    void Paint(std::mt19937& rng, const std::function<uint8_t()>& colour, bool bPerPixel) {
        const int x = Pick(rng, 0, Width - 1), y = Pick(rng, 0, Height - 1);
        // Sizes are capped by the distance to the picture's edge, so a block never leaves the
        // picture.
        const int w = Pick(rng, 1, std::min(30, Width - x)), h = Pick(rng, 1, std::min(30, Height - y));
        // Drawn even for per-pixel blocks, so the random sequence for a seed is the same whichever
        // kind of block is painted.
        const uint8_t solid = colour();
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                ids[size_t(j) * Width + size_t(i)] = bPerPixel ? colour() : solid;
    }

    std::vector<uint8_t> ids;
};

// Positions cover the whole picture, and sizes of 1..40 stay inside it. Rectangles may therefore
// cross the framebuffer's edge but not the picture's.
Rect RandomRect(std::mt19937& rng) {
    const int x = TRandomPicture::Pick(rng, 0, TRandomPicture::Width - 1);
    const int y = TRandomPicture::Pick(rng, 0, TRandomPicture::Height - 1);
    return {x, y, TRandomPicture::Pick(rng, 1, std::min(40, TRandomPicture::Width - x)),
            TRandomPicture::Pick(rng, 1, std::min(40, TRandomPicture::Height - y))};
}

class DecoderRandom : public testing::TestWithParam<std::tuple<bool, unsigned>> {};

TEST_P(DecoderRandom, MixedRectanglesMatchTheReferenceModel) {
    // Each seed replays the same 60 updates, so a failure reproduces with its parameter.
    const auto [bPalette, seed] = GetParam();
    std::mt19937 rng(seed);
    TDecoderSession d(bPalette);
    ASSERT_NO_FATAL_FAILURE(d.Start());
    const int32_t encodings[] = {kEncodingRaw, kEncodingCopyRect, kEncodingRre, kEncodingHextile};
    // Every update draws a new picture, so the framebuffer accumulates rectangles taken from many
    // pictures.
    for (int update = 0; update < 60; ++update) {
        SCOPED_TRACE(testing::Message() << "update " << update);
        const TRandomPicture picture(rng);
        const IndexedImage indexed = picture.Indexed();
        const RgbImage rgb = picture.Rgb();
        UpdateBuilder builder;
        for (int n = TRandomPicture::Pick(rng, 1, 6); n > 0; --n) {
            const int32_t encoding = encodings[TRandomPicture::Pick(rng, 0, 3)];
            const Rect r = RandomRect(rng);
            // A copy takes a second random rectangle's position as its source, and its width and
            // height from r.
            if (encoding == kEncodingCopyRect) {
                const Rect src = RandomRect(rng);
                builder.copyRect(uint16_t(r.x), uint16_t(r.y), uint16_t(r.w), uint16_t(r.h), uint16_t(src.x),
                                 uint16_t(src.y));
            } else if (bPalette) {
                addEncodedRect(builder, encoding, indexed, r);
            } else {
                addEncodedRect(builder, encoding, PixelFormat::viewerTrueColour(), rgb, r);
            }
        }
        Bytes messages = builder.build();
        // Now and then the server changes part of the colour map before its update.
        if (TRandomPicture::Pick(rng, 0, 4) == 0) {
            std::vector<Rgb16> colours(size_t(TRandomPicture::Pick(rng, 0, 20)));
            for (Rgb16& c : colours)
                c = {uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
            messages =
                concat({setColourMapEntries(uint16_t(TRandomPicture::Pick(rng, 0, 520)), colours), messages});
        }
        ASSERT_NO_FATAL_FAILURE(d.Play(messages));
    }
}

// Two modes times seeds 1..3 make six tests, named like TrueColour_seed2.
INSTANTIATE_TEST_SUITE_P(BothModes, DecoderRandom,
                         testing::Combine(testing::Bool(), testing::Values(1u, 2u, 3u)),
                         [](const testing::TestParamInfo<std::tuple<bool, unsigned>>& info) {
                             return ModeName(std::get<0>(info.param)) + "_seed" +
                                    std::to_string(std::get<1>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(BothModes, DecoderMode, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return ModeName(info.param); });

// ---- fixed expectations that do not lean on the model ------------------------------------------------

// What the panel puts into an X11 window's image: each framebuffer pixel (bytes R, G, B, A) as the word
// 0xFFRRGGBB, alpha set whatever it was; rows of any length (the vector part and the tail) and strides;
// nothing beside the block touched.
TEST(CopyAsRgb32, SwapsRedAndBlueSetsAlphaAndKeepsToItsBlock) {
    // The destination stride is larger than the source stride, and both are larger than the row
    // width. This shows that rows are addressed by stride, not packed.
    constexpr int Width = 13, Height = 3, SrcStride = 16, DstStride = 20;
    // 0x12345678 marks every destination word outside the block, so a stray write shows.
    std::vector<quint32> src(size_t(SrcStride) * Height), dst(size_t(DstStride) * Height, 0x12345678u);
    for (size_t i = 0; i < src.size(); ++i) {
        // Alpha alternates between 0 and 255 from pixel to pixel, so the output's constant FF
        // shows that alpha is set rather than copied.
        const uint8_t bytes[4] = {uint8_t(i), uint8_t(i * 3 + 1), uint8_t(i * 7 + 2),
                                  uint8_t(i % 2 ? 0 : 255)};
        std::memcpy(&src[i], bytes, 4);
    }
    // The block starts at row 1, column 2 of the destination, and 2 rows are copied.
    FrameBufferOps::CopyAsRgb32(dst.data() + DstStride + 2, DstStride, src.data(), SrcStride, Width,
                                Height - 1);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < DstStride; ++x) {
            const bool inside = y >= 1 && x >= 2 && x < 2 + Width;
            const size_t from = size_t(y - 1) * SrcStride + size_t(x - 2);
            // Byte 0 (red) moves to bits 16..23 and byte 2 (blue) to bits 0..7. Source pixel 0,
            // bytes 00 01 02, becomes 0xFF000102.
            const quint32 expected = inside ? 0xFF000000u | quint32(uint8_t(from)) << 16 |
                                                  quint32(uint8_t(from * 3 + 1)) << 8 | uint8_t(from * 7 + 2)
                                            : 0x12345678u;
            EXPECT_EQ(dst[size_t(y) * DstStride + size_t(x)], expected) << "at " << x << ", " << y;
        }
}

// The area reported as changed is what the update drew, clipped to the framebuffer, and no more: the
// panel repaints exactly that. (Every table case above also checks that no change falls outside it.)
TEST(ChangedRegion, IsTheDrawnRectanglesClippedToTheFramebuffer) {
    // True colour, so the expected regions do not depend on a colour map.
    const TWire w{false};
    HextileTiles reaching; // one tile whose subrectangle reaches 10 pixels beyond the rectangle
    reaching.tile(w.Px(3), w.Px(4), {Sub(14, 0, 16, 2)});
    struct Case {
        const char* sWhat;
        Bytes update;
        QRegion expected;
    } const cases[] = {
        {"nothing", UpdateBuilder().build(), QRegion()},
        {"a small raw rectangle", UpdateBuilder().raw(3, 4, 6, 2, w.Pattern(6, 2, 1)).build(),
         QRegion(3, 4, 6, 2)},
        {"two rectangles apart",
         UpdateBuilder().raw(0, 0, 2, 2, w.Pattern(2, 2, 1)).raw(40, 30, 3, 3, w.Pattern(3, 3, 2)).build(),
         QRegion(0, 0, 2, 2) + QRegion(40, 30, 3, 3)},
        {"a rectangle over the corner", UpdateBuilder().raw(45, 36, 10, 8, w.Pattern(10, 8, 2)).build(),
         QRegion(45, 36, 5, 4)},
        {"a copy", UpdateBuilder().copyRect(9, 5, 20, 10, 4, 5).build(), QRegion(9, 5, 20, 10)},
        {"RRE with a subrectangle inside",
         UpdateBuilder().rre(10, 10, 8, 8, w.Px(5), {{w.Px(6), 1, 1, 2, 2}}).build(), QRegion(10, 10, 8, 8)},
        {"RRE with a subrectangle beyond its rectangle",
         UpdateBuilder().rre(10, 10, 8, 8, w.Px(5), {{w.Px(6), 6, 20, 5, 3}}).build(),
         QRegion(10, 10, 8, 8) + QRegion(10, 10, 11, 23)},
        {"Hextile inside",
         UpdateBuilder().hextile(16, 16, 16, 16, HextileTiles().tile(w.Px(3)).bytes()).build(),
         QRegion(16, 16, 16, 16)},
        {"Hextile with a subrectangle beyond its tile",
         UpdateBuilder().hextile(0, 20, 16, 16, reaching.bytes()).build(),
         QRegion(0, 20, 16, 16) + QRegion(0, 20, 30, 2)},
    };
    // Messages are sent directly rather than through Play, so only the changed area is checked
    // here, not the model.
    TDecoderSession d(false);
    ASSERT_NO_FATAL_FAILURE(d.Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sWhat);
        // Clears what Start or the previous case left, so each expected region stands alone.
        d.s.vnc.FrameBuffer().TakeChanged();
        d.s.server.send(c.update);
        ASSERT_TRUE(d.s.WaitBuffered(qsizetype(c.update.size())));
        ASSERT_TRUE(d.s.vnc.UpdateFrameBuffer(0, 0, kWidth, kHeight, true));
        EXPECT_EQ(d.s.vnc.FrameBuffer().TakeChanged(), c.expected);
        // A second take must be empty, because taking clears the area.
        EXPECT_TRUE(d.s.vnc.FrameBuffer().TakeChanged().isEmpty()) << "taken twice";
    }
}

TEST(TrueColourPixel, TheFourthWireByteHasNoEffect) {
    TDecoderSession d(false);
    ASSERT_NO_FATAL_FAILURE(d.Start());
    HextileTiles tiles;
    // A single tile with background 10 20 30 FF covers the whole 1x1 Hextile rectangle.
    tiles.tile(Bytes{0x10, 0x20, 0x30, 0xFF});
    // The raw pixel has fourth byte FF and the RRE pixel 00. All three encodings must store the
    // same word.
    ASSERT_NO_FATAL_FAILURE(d.Play(UpdateBuilder()
                                       .raw(0, 0, 1, 1, {0x10, 0x20, 0x30, 0xFF})
                                       .rre(1, 0, 1, 1, {0x10, 0x20, 0x30, 0x00}, {})
                                       .hextile(2, 0, 1, 1, tiles.bytes())
                                       .build()));
    for (int x = 0; x < 3; ++x) {
        const uchar* p = d.s.vnc.FrameBuffer().Image().constScanLine(0) + 4 * x;
        // Red from wire byte 2 comes first in memory, and alpha is always FF.
        EXPECT_EQ((Bytes{p[0], p[1], p[2], p[3]}), (Bytes{0x30, 0x20, 0x10, 0xFF})) << "pixel " << x;
    }
}

TEST(PalettePixel, IndexZeroIsOpaqueBlackAndUnsetIndicesAreTransparent) {
    TDecoderSession d(true);
    // Without the standard colour map only entry 0 holds a colour.
    ASSERT_NO_FATAL_FAILURE(d.Start(false));
    // Index 7 and index 255 were never set.
    ASSERT_NO_FATAL_FAILURE(d.Play(UpdateBuilder().raw(0, 0, 3, 1, {0, 7, 255}).build()));
    EXPECT_EQ(EnginePixel(d.s.vnc, 0, 0), 0xFF000000u);
    EXPECT_EQ(EnginePixel(d.s.vnc, 1, 0), 0u);
    EXPECT_EQ(EnginePixel(d.s.vnc, 2, 0), 0u);
}

TEST(PaletteRaw, TenByTenTakesAHundredBytesOfPixels) {
    TDecoderSession d(true);
    ASSERT_NO_FATAL_FAILURE(d.Start());
    const qint64 before = d.s.vnc.BytesReceived();
    ASSERT_NO_FATAL_FAILURE(
        d.Play(concat({UpdateBuilder().raw(0, 0, 10, 10, Bytes(100, 5)).build(), bell()})));
    // Type 1, padding plus count 3, rectangle header 12, pixels 100 at one byte each, and the Bell
    // 1: 117 bytes.
    EXPECT_EQ(d.s.vnc.BytesReceived() - before, 1 + 3 + 12 + 100 + 1);
    EXPECT_EQ(d.heard.bells, 1);
}

TEST(ColourMap, StoresTheTopByteOfEachComponentAndStaysInItsTable) {
    TDecoderSession d(true);
    ASSERT_NO_FATAL_FAILURE(d.Start(false));
    // A reference to the engine's live table, read again after each Play.
    const auto& colours = d.s.vnc.FrameBuffer().Colours();
    const qint64 before = d.s.vnc.BytesReceived();
    ASSERT_NO_FATAL_FAILURE(
        d.Play(setColourMapEntries(0, {{0x1234, 0x5678, 0x9ABC}, {0xFFFF, 0x8000, 0x00FF}})));
    // A 6-byte header plus 6 bytes per entry.
    EXPECT_EQ(d.s.vnc.BytesReceived() - before, 6 + 12);
    // The message sets entry 0 itself, which overrides the reset: 12, 56, 9A as red, green, blue.
    EXPECT_EQ(colours[0], 0xFF9A5612u);
    EXPECT_EQ(colours[1], 0xFF0080FFu); // red 255, green 128, blue 0

    ASSERT_NO_FATAL_FAILURE(d.Play(setColourMapEntries(9, {})));
    EXPECT_EQ(d.s.vnc.BytesReceived() - before, 6 + 12 + 6);
    // The empty message at 9 reset entry 0 and left entry 1 alone.
    EXPECT_EQ(colours[0], 0xFF000000u);
    EXPECT_EQ(colours[1], 0xFF0080FFu);

    // 65534 + 4 would reach 0 and 1 if the index wrapped at 16 bits.
    ASSERT_NO_FATAL_FAILURE(
        d.Play(setColourMapEntries(65534, std::vector<Rgb16>(4, Rgb16{0xAA00, 0xBB00, 0xCC00}))));
    EXPECT_EQ(colours[0], 0xFF000000u);
    EXPECT_EQ(colours[1], 0xFF0080FFu);

    // Entries 511 and 512 are stored; 513..515 are dropped.
    ASSERT_NO_FATAL_FAILURE(
        d.Play(setColourMapEntries(511, std::vector<Rgb16>(5, Rgb16{0xAA00, 0xBB00, 0xCC00}))));
    EXPECT_EQ(colours[511], 0xFFCCBBAAu);
    EXPECT_EQ(colours[512], 0xFFCCBBAAu);
}

TEST(Counters, AnUpdateWithoutRectanglesTakesThreeBytesAndCountsAFrame) {
    TDecoderSession d(false);
    ASSERT_NO_FATAL_FAILURE(d.Start());
    const qint64 bytesBefore = d.s.vnc.BytesReceived(), framesBefore = d.s.vnc.FramesReceived();
    ASSERT_NO_FATAL_FAILURE(d.Play(UpdateBuilder().build()));
    // The type byte plus padding and the 16-bit rectangle count.
    EXPECT_EQ(d.s.vnc.BytesReceived() - bytesBefore, 1 + 3);
    EXPECT_EQ(d.s.vnc.FramesReceived() - framesBefore, 1);
}

// ---- PNG export --------------------------------------------------------------------------------------

QImage SavedPng(const TVNCProto& vnc) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Writes the framebuffer as PNG into memory.
    EXPECT_TRUE(vnc.SaveFrameBufToStream(&buffer));
    QImage image;
    EXPECT_TRUE(image.loadFromData(buffer.data(), "PNG"));
    // RGBA8888 puts bytes in memory as R, G, B, A on any host, which is the layout the model's
    // words are assembled from.
    return image.convertToFormat(QImage::Format_RGBA8888);
}

TEST(PngExport, BeforeAnyUpdateIsFullyTransparent) {
    TEngineSession s;
    ASSERT_TRUE(s.Connect({.serverInit = {kWidth, kHeight, PixelFormat{}, "png", {}}}));
    // No update has run, so every pixel is still at its start value of 0.
    const QImage png = SavedPng(s.vnc);
    ASSERT_EQ(png.size(), QSize(kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(png.pixel(x, y), 0u) << x << ", " << y;
}

TEST(PngExport, HoldsTheFramebufferExactly) {
    TDecoderSession d(true);
    ASSERT_NO_FATAL_FAILURE(d.Start());
    ASSERT_NO_FATAL_FAILURE(d.Play(MixedUpdate(d.wire))); // leaves opaque and transparent pixels
    const QImage png = SavedPng(d.s.vnc);
    ASSERT_EQ(png.size(), QSize(kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Assembled little-endian, as in EnginePixel, so the word can be compared with the
            // model's directly.
            const uchar* p = png.constScanLine(y) + 4 * x;
            const quint32 word =
                quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
            ASSERT_EQ(word, d.model.At(x, y)) << x << ", " << y;
        }
}

} // namespace
