// ZRLE and Tight rectangles, in true colour and in palette mode, over a real loopback socket against the
// scripted server and its encoders: after each update the framebuffer must show the encoded picture
// exactly (JPEG: exactly what TurboJPEG itself decodes from the same bytes), and the engine must have
// taken every byte of it. The encoders' zlib streams carry on across rectangles and updates as a
// server's do, so a decoder that loses or resets its stream state out of turn fails the next rectangle.
#include "engine/EncodingTypes.h"
#include "engine/decoders/DecodeManager.h"
#include "tests/engine/EngineFixture.h"
#include "tests/fakeserver/RfbCompressedEncode.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbWire.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace fakerfb;
using enginetest::Stored;
using enginetest::TEngineSession;

namespace {

constexpr int kWidth = 150; // two whole 64-pixel ZRLE tiles and a partial one across
constexpr int kHeight = 100;

// ---- pictures --------------------------------------------------------------------------------------

// A colour of its own for each id; in palette mode the id is the index and the colour map holds it.
uint32_t RgbOf(uint8_t id) {
    return (uint32_t(id) * 0x9E3779B1u >> 8) & 0xFFFFFFu;
}

// A picture of colour ids made of kinds of content: solid blocks, two-colour text, bands of a few
// colours, a smooth gradient and noise of all 256 ids, so that every subencoding has something to
// work on and Auto picks each of them somewhere.
IndexedImage IdPicture(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    IndexedImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int region = (x / 37 + y / 29 + int(seed)) % 5;
            uint8_t id = 0;
            switch (region) {
            case 0:
                id = uint8_t(10 + seed % 7);
                break; // solid
            case 1:
                id = ((x * 7 + y * 3) % 11 < 3) ? 1 : 250;
                break; // text-like
            case 2:
                id = uint8_t(20 + (x / 3 + y / 5) % 13);
                break; // a few colours
            case 3:
                id = uint8_t((x + 2 * y) / 3);
                break; // smooth
            default:
                id = uint8_t(random());
                break; // noise
            }
            img.at(x, y) = id;
        }
    return img;
}

IndexedImage Solid(int w, int h, uint8_t id) {
    return IndexedImage(w, h, id);
}

// Exactly `colours` ids, in a pattern that changes every pixel (no runs) and every row.
IndexedImage FewColours(int w, int h, int colours) {
    IndexedImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = uint8_t(30 + (x + 3 * y) % colours);
    return img;
}

// Runs of 1 to 6 pixels (longer in the solid bottom band) in at most 100 colours.
IndexedImage Runs(int w, int h) {
    IndexedImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = y > h * 3 / 4 ? 140 : uint8_t(40 + (x / (1 + y % 6) + y) % 100);
    return img;
}

RgbImage ToRgb(const IndexedImage& ids) {
    RgbImage img(ids.width, ids.height);
    for (size_t i = 0; i < ids.pixels.size(); ++i)
        img.pixels[i] = RgbOf(ids.pixels[i]);
    return img;
}

Bytes ColourMap() {
    std::vector<Rgb16> colours;
    for (int id = 0; id < 256; ++id) {
        const uint32_t rgb = RgbOf(uint8_t(id));
        colours.push_back({uint16_t((rgb >> 16 & 0xFF) * 257), uint16_t((rgb >> 8 & 0xFF) * 257),
                           uint16_t((rgb & 0xFF) * 257)});
    }
    return setColourMapEntries(0, colours);
}

// ---- a session that plays updates and keeps the expected screen -------------------------------------

class TCompressedSession {
  public:
    explicit TCompressedSession(bool bPalette) : bPalette(bPalette), expected(kWidth * kHeight, 0u) {}

    void Start() {
        ASSERT_TRUE(s.Connect({.serverInit = {kWidth, kHeight, PixelFormat{}, "compressed", {}}}));
        s.vnc.SetTrueColor(!bPalette);
        ASSERT_TRUE(s.vnc.SetPixelFormat());
        if (bPalette) {
            ASSERT_NO_FATAL_FAILURE(Play(ColourMap(), 0));
        }
    }

    // r of the id picture is what the next update shows at (dx, dy).
    void Expect(const IndexedImage& ids, Rect r, int dx, int dy) {
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x)
                expected[size_t(dy + y) * kWidth + size_t(dx + x)] = Stored(RgbOf(ids.at(r.x + x, r.y + y)));
    }
    void ExpectColour(int x, int y, quint32 colour) { expected[size_t(y) * kWidth + size_t(x)] = colour; }

    // Sends the messages and runs update cycles until the engine has taken all their bytes and decoded
    // `frames` updates; then the framebuffer must equal the expected screen.
    void Play(const Bytes& messages, int frames = 1) {
        const qint64 receivedBefore = s.vnc.BytesReceived(), framesBefore = s.vnc.FramesReceived();
        s.server.send(messages);
        for (int cycles = 0; s.vnc.BytesReceived() - receivedBefore < qint64(messages.size()); ++cycles) {
            ASSERT_LT(cycles, 1000) << "the engine stopped taking bytes";
            ASSERT_TRUE(s.WaitBuffered(1)) << "the engine waits for bytes the messages do not hold";
            ASSERT_TRUE(s.vnc.UpdateFrameBuffer(0, 0, kWidth, kHeight, true)) << "the update failed";
        }
        ASSERT_EQ(s.vnc.BytesReceived() - receivedBefore, qint64(messages.size()));
        ASSERT_EQ(s.vnc.FramesReceived() - framesBefore, frames);
        ASSERT_TRUE(ScreenMatches());
    }

    // The update fails; nothing else is asserted about the framebuffer.
    void PlayFailing(const Bytes& messages) {
        s.server.send(messages);
        ASSERT_TRUE(s.WaitBuffered(qsizetype(messages.size())));
        EXPECT_FALSE(s.vnc.UpdateFrameBuffer(0, 0, kWidth, kHeight, true));
    }

    testing::AssertionResult ScreenMatches() const {
        for (int y = 0; y < kHeight; ++y) {
            const auto* row = reinterpret_cast<const quint32*>(s.vnc.FrameBuffer().Image().constScanLine(y));
            for (int x = 0; x < kWidth; ++x)
                if (row[x] != expected[size_t(y) * kWidth + size_t(x)])
                    return testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") is " << std::hex << row[x] << ", expected "
                           << expected[size_t(y) * kWidth + size_t(x)];
        }
        return testing::AssertionSuccess();
    }

    // The body of a rectangle of the picture in this session's mode.
    Bytes Zrle(ZrleEncoder& enc, const IndexedImage& ids, Rect r, ZrleTile tile = ZrleTile::Auto) const {
        return bPalette ? enc.encode(ids, r, tile) : enc.encode(PixelFormat{}, ToRgb(ids), r, tile);
    }
    Bytes Tight(TightEncoder& enc, const IndexedImage& ids, Rect r, const TightOptions& o) const {
        return bPalette ? enc.encode(ids, r, o) : enc.encode(PixelFormat{}, ToRgb(ids), r, o);
    }

    TEngineSession s;
    bool bPalette;
    std::vector<quint32> expected;
};

// ---- the tables ------------------------------------------------------------------------------------

struct TCompressedCase {
    const char* sName;
    bool bTrueColourOnly;
    // Plays its updates through the session (which checks the screen after each).
    std::function<void(TCompressedSession&)> Run;
};

struct TCaseParam {
    const TCompressedCase* c;
    bool bPalette;
};

// Adds a rectangle of `ids` at (x, y) to the update and to the expected screen.
using TEncodeFn = std::function<Bytes(Rect)>;
void AddRect(TCompressedSession& s, UpdateBuilder& update, int32_t encoding, const IndexedImage& ids,
             Rect src, int x, int y, const TEncodeFn& encode) {
    update.any(uint16_t(x), uint16_t(y), uint16_t(src.w), uint16_t(src.h), encoding, encode(src));
    s.Expect(ids, src, x, y);
}

void ZrleWholeScreen(TCompressedSession& s, ZrleTile tile, const IndexedImage& ids) {
    ZrleEncoder enc;
    UpdateBuilder update;
    AddRect(s, update, kEncodingZrle, ids, fullRect(ids), 0, 0,
            [&](Rect r) { return s.Zrle(enc, ids, r, tile); });
    s.Play(update.build());
}

const TCompressedCase kZrleCases[] = {
    {"RawTiles", false,
     [](TCompressedSession& s) { ZrleWholeScreen(s, ZrleTile::Raw, IdPicture(kWidth, kHeight, 1)); }},
    {"SolidTiles", false,
     [](TCompressedSession& s) { ZrleWholeScreen(s, ZrleTile::Solid, Solid(kWidth, kHeight, 77)); }},
    {"PackedPaletteOfTwoColours", false,
     [](TCompressedSession& s) {
         ZrleWholeScreen(s, ZrleTile::PackedPalette, FewColours(kWidth, kHeight, 2));
     }},
    {"PackedPaletteOfFourColours", false,
     [](TCompressedSession& s) {
         ZrleWholeScreen(s, ZrleTile::PackedPalette, FewColours(kWidth, kHeight, 3));
     }},
    {"PackedPaletteOfSixteenColours", false,
     [](TCompressedSession& s) {
         ZrleWholeScreen(s, ZrleTile::PackedPalette, FewColours(kWidth, kHeight, 16));
     }},
    {"PackedPaletteOfOneColourPadded", false,
     [](TCompressedSession& s) { ZrleWholeScreen(s, ZrleTile::PackedPalette, Solid(kWidth, kHeight, 5)); }},
    {"PlainRle", false,
     [](TCompressedSession& s) { ZrleWholeScreen(s, ZrleTile::PlainRle, IdPicture(kWidth, kHeight, 2)); }},
    {"PlainRleOfOneRunPerTile", false,
     [](TCompressedSession& s) { ZrleWholeScreen(s, ZrleTile::PlainRle, Solid(kWidth, kHeight, 9)); }},
    {"PaletteRle", false,
     [](TCompressedSession& s) {
         ZrleWholeScreen(s, ZrleTile::PaletteRle, FewColours(kWidth, kHeight, 100));
     }},
    {"PaletteRleWithRuns", false,
     [](TCompressedSession& s) { ZrleWholeScreen(s, ZrleTile::PaletteRle, Runs(kWidth, kHeight)); }},
    {"MixedTilesInRectanglesAndUpdatesOfOneStream", false,
     [](TCompressedSession& s) {
         ZrleEncoder enc;
         const IndexedImage a = IdPicture(kWidth, kHeight, 3), b = IdPicture(kWidth, kHeight, 4);
         auto zrle = [&](const IndexedImage& ids) {
             return [&s, &enc, &ids](Rect r) { return s.Zrle(enc, ids, r); };
         };
         for (const IndexedImage* ids : {&a, &b}) {
             UpdateBuilder update;
             AddRect(s, update, kEncodingZrle, *ids, {0, 0, 70, 50}, 0, 0, zrle(*ids));
             AddRect(s, update, kEncodingZrle, *ids, {70, 0, 80, 100}, 70, 0, zrle(*ids));
             AddRect(s, update, kEncodingZrle, *ids, {0, 50, 70, 50}, 0, 50, zrle(*ids));
             AddRect(s, update, kEncodingZrle, *ids, {5, 5, 0, 10}, 3, 3, zrle(*ids)); // empty
             s.Play(update.build());
         }
     }},
    {"SmallAndOddRectangles", false,
     [](TCompressedSession& s) {
         ZrleEncoder enc;
         const IndexedImage ids = IdPicture(kWidth, kHeight, 5);
         UpdateBuilder update;
         for (Rect r : {Rect{0, 0, 1, 1}, Rect{1, 0, 65, 1}, Rect{0, 1, 1, 65}, Rect{149, 99, 1, 1},
                        Rect{10, 10, 129, 65}})
             AddRect(s, update, kEncodingZrle, ids, r, r.x, r.y, [&](Rect q) { return s.Zrle(enc, ids, q); });
         s.Play(update.build());
     }},
};

TightOptions Kind(TightKind kind, int stream = -1) {
    return {kind, stream, false, 80};
}

void TightWholeScreen(TCompressedSession& s, const IndexedImage& ids, const TightOptions& o) {
    TightEncoder enc;
    UpdateBuilder update;
    AddRect(s, update, kEncodingTight, ids, fullRect(ids), 0, 0,
            [&](Rect r) { return s.Tight(enc, ids, r, o); });
    s.Play(update.build());
}

// The JPEG data of a Tight JPEG body: control byte, compact length, data.
Bytes JpegOf(const Bytes& body) {
    size_t pos = 1;
    uint32_t length = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t b = body[pos++];
        if (i == 2) {
            length |= b << 14;
            break;
        }
        length |= (b & 0x7F) << (7 * i);
        if (!(b & 0x80)) break;
    }
    return Bytes(body.begin() + ptrdiff_t(pos), body.begin() + ptrdiff_t(pos + length));
}

// What TurboJPEG alone makes of the data: the reference for the JPEG path.
void ExpectJpeg(TCompressedSession& s, const Bytes& jpeg, int x, int y, int w, int h) {
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> rgbx(size_t(w) * size_t(h) * 4);
    ASSERT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), rgbx.data(), w, w * 4, h, TJPF_RGBX, 0), 0);
    tjDestroy(tj);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const uint8_t* p = &rgbx[(size_t(j) * size_t(w) + size_t(i)) * 4];
            s.ExpectColour(x + i, y + j, 0xFF000000u | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0]);
        }
}

const TCompressedCase kTightCases[] = {
    {"Fill", false,
     [](TCompressedSession& s) { TightWholeScreen(s, Solid(kWidth, kHeight, 99), Kind(TightKind::Fill)); }},
    {"CopyCompressed", false,
     [](TCompressedSession& s) {
         TightWholeScreen(s, IdPicture(kWidth, kHeight, 6), Kind(TightKind::Copy));
     }},
    {"CopyWithExplicitFilterOnStreamThree", false,
     [](TCompressedSession& s) {
         TightWholeScreen(s, IdPicture(kWidth, kHeight, 7), {TightKind::Copy, 3, true, 0});
     }},
    {"PaletteOfTwoColoursInBitsOddWidth", false,
     [](TCompressedSession& s) {
         const IndexedImage ids = FewColours(kWidth, kHeight, 2);
         TightEncoder enc;
         UpdateBuilder update;
         AddRect(s, update, kEncodingTight, ids, {0, 0, 13, 40}, 0, 0,
                 [&](Rect r) { return s.Tight(enc, ids, r, Kind(TightKind::Palette)); });
         s.Play(update.build());
     }},
    {"PaletteOfFiveColours", false,
     [](TCompressedSession& s) {
         TightWholeScreen(s, FewColours(kWidth, kHeight, 5), Kind(TightKind::Palette));
     }},
    {"PaletteOf256Colours", false,
     [](TCompressedSession& s) {
         IndexedImage ids(kWidth, kHeight);
         for (int y = 0; y < kHeight; ++y)
             for (int x = 0; x < kWidth; ++x)
                 ids.at(x, y) = uint8_t(x * 17 + y * 3);
         TightWholeScreen(s, ids, Kind(TightKind::Palette));
     }},
    {"ShortDataUncompressed", false,
     [](TCompressedSession& s) {
         // 3 x 1 copy is 9 bytes in true colour, 3 in palette mode; a 2-colour palette of 11 x 1 is 2.
         TightEncoder enc;
         const IndexedImage ids = IdPicture(kWidth, kHeight, 8), two = FewColours(kWidth, kHeight, 2);
         UpdateBuilder update;
         AddRect(s, update, kEncodingTight, ids, {0, 0, 3, 1}, 0, 0,
                 [&](Rect r) { return s.Tight(enc, ids, r, Kind(TightKind::Copy)); });
         AddRect(s, update, kEncodingTight, ids, {0, 0, 2, 2}, 5, 5,
                 [&](Rect r) { return s.Tight(enc, ids, r, Kind(TightKind::Copy)); });
         AddRect(s, update, kEncodingTight, two, {0, 0, 11, 1}, 9, 9,
                 [&](Rect r) { return s.Tight(enc, two, r, Kind(TightKind::Palette)); });
         AddRect(s, update, kEncodingTight, ids, {0, 0, 0, 0}, 0, 0,
                 [&](Rect r) { return s.Tight(enc, ids, r, Kind(TightKind::Copy)); });
         s.Play(update.build());
     }},
    {"Gradient", true,
     [](TCompressedSession& s) {
         TightWholeScreen(s, IdPicture(kWidth, kHeight, 9), Kind(TightKind::Gradient));
     }},
    {"Jpeg", true,
     [](TCompressedSession& s) {
         const IndexedImage ids = IdPicture(kWidth, kHeight, 10);
         TightEncoder enc;
         const Bytes body = s.Tight(enc, ids, {0, 0, 120, 90}, Kind(TightKind::Jpeg));
         ASSERT_NO_FATAL_FAILURE(ExpectJpeg(s, JpegOf(body), 17, 5, 120, 90));
         s.Play(UpdateBuilder().any(17, 5, 120, 90, kEncodingTight, body).build());
     }},
    {"StreamsCarriedAcrossRectanglesAndUpdates", false,
     [](TCompressedSession& s) {
         TightEncoder enc;
         for (unsigned frame = 0; frame < 3; ++frame) {
             const IndexedImage ids = IdPicture(kWidth, kHeight, 11 + frame);
             UpdateBuilder update;
             int x = 0;
             for (TightOptions o :
                  {Kind(TightKind::Copy, 0), Kind(TightKind::Palette, 1), Kind(TightKind::Copy, 2),
                   Kind(TightKind::Palette, 3), Kind(TightKind::Copy, 0)}) {
                 AddRect(s, update, kEncodingTight, ids, {x, 0, 30, kHeight}, x, 0,
                         [&](Rect r) { return s.Tight(enc, ids, r, o); });
                 x += 30;
             }
             s.Play(update.build());
         }
     }},
    {"ResetBitsRestartTheirStreams", false,
     [](TCompressedSession& s) {
         TightEncoder enc;
         const IndexedImage ids = IdPicture(kWidth, kHeight, 14);
         auto copy = [&](int stream) {
             return [&s, &enc, &ids, stream](Rect r) {
                 return s.Tight(enc, ids, r, Kind(TightKind::Copy, stream));
             };
         };
         UpdateBuilder first;
         AddRect(s, first, kEncodingTight, ids, {0, 0, 75, 50}, 0, 0, copy(0));
         AddRect(s, first, kEncodingTight, ids, {75, 0, 75, 50}, 75, 0, copy(1));
         s.Play(first.build());
         // Streams 0 and 1 start afresh; the bits ride on a rectangle of stream 2, and stream 1 is
         // reset again by a fill.
         enc.resetStream(0);
         enc.resetStream(1);
         UpdateBuilder second;
         AddRect(s, second, kEncodingTight, ids, {0, 50, 50, 50}, 0, 50, copy(2));
         AddRect(s, second, kEncodingTight, ids, {50, 50, 50, 50}, 50, 50, copy(0));
         enc.resetStream(1);
         const IndexedImage solid = Solid(kWidth, kHeight, 3);
         AddRect(s, second, kEncodingTight, solid, {0, 0, 10, 10}, 140, 90,
                 [&](Rect r) { return s.Tight(enc, solid, r, Kind(TightKind::Fill)); });
         AddRect(s, second, kEncodingTight, ids, {100, 50, 40, 50}, 100, 50, copy(1));
         s.Play(second.build());
     }},
    {"LastRectEndsTheUpdate", false,
     [](TCompressedSession& s) {
         TightEncoder enc;
         const IndexedImage ids = IdPicture(kWidth, kHeight, 15);
         UpdateBuilder update;
         AddRect(s, update, kEncodingTight, ids, {0, 0, 40, 40}, 0, 0,
                 [&](Rect r) { return s.Tight(enc, ids, r, Kind(TightKind::Copy)); });
         update.any(0, 0, 0, 0, kEncodingLastRect, {}).rectCountOverride(0xFFFF);
         // A second update right behind it: read in step only if the first ended at LastRect.
         UpdateBuilder next;
         AddRect(s, next, kEncodingTight, ids, {40, 40, 30, 30}, 40, 40,
                 [&](Rect r) { return s.Tight(enc, ids, r, Kind(TightKind::Palette)); });
         s.Play(concat({update.build(), next.build()}), 2);
     }},
};

std::vector<TCaseParam> ParamsOf(const TCompressedCase* begin, const TCompressedCase* end) {
    std::vector<TCaseParam> params;
    for (const TCompressedCase* c = begin; c != end; ++c)
        for (bool bPalette : {false, true})
            if (!(bPalette && c->bTrueColourOnly)) params.push_back({c, bPalette});
    return params;
}

std::string NameOf(const testing::TestParamInfo<TCaseParam>& info) {
    return std::string(info.param.c->sName) + (info.param.bPalette ? "_Palette" : "_TrueColour");
}

class CompressedDecoderTable : public testing::TestWithParam<TCaseParam> {};

TEST_P(CompressedDecoderTable, ShowsThePictureAndTakesEveryByte) {
    TCompressedSession session(GetParam().bPalette);
    ASSERT_NO_FATAL_FAILURE(session.Start());
    GetParam().c->Run(session);
}

INSTANTIATE_TEST_SUITE_P(Zrle, CompressedDecoderTable,
                         testing::ValuesIn(ParamsOf(std::begin(kZrleCases), std::end(kZrleCases))), NameOf);
INSTANTIATE_TEST_SUITE_P(Tight, CompressedDecoderTable,
                         testing::ValuesIn(ParamsOf(std::begin(kTightCases), std::end(kTightCases))), NameOf);

// ---- state that belongs to the connection ----------------------------------------------------------

// A second connection starts new zlib streams (each begins with its own header): the engine must not
// carry the first connection's streams into it.
TEST(CompressedDecoderState, EveryConnectStartsFreshStreams) {
    TVNCProto vnc; // one engine object for both connections
    const IndexedImage ids = IdPicture(kWidth, kHeight, 20);
    for (int connection = 0; connection < 2; ++connection) {
        fakerfb::FakeRfbServer server;
        const size_t start =
            server.scriptHandshake({.serverInit = {kWidth, kHeight, PixelFormat{}, "again", {}}});
        ZrleEncoder zrle;
        TightEncoder tight;
        server.waitForClientBytes(start + 1);
        server.send(
            UpdateBuilder()
                .any(0, 0, 60, 60, kEncodingZrle, zrle.encode(PixelFormat{}, ToRgb(ids), {0, 0, 60, 60}))
                .any(60, 0, 60, 60, kEncodingTight,
                     tight.encode(PixelFormat{}, ToRgb(ids), {60, 0, 60, 60}, Kind(TightKind::Copy)))
                .build());
        ASSERT_TRUE(vnc.Connect(QStringLiteral("127.0.0.1"), server.port()));
        ASSERT_TRUE(vnc.SetEncodings());
        ASSERT_TRUE(vnc.SetPixelFormat());
        const qint64 before = vnc.FramesReceived();
        for (int i = 0; i < 200 && vnc.FramesReceived() == before; ++i) {
            ASSERT_TRUE(vnc.UpdateFrameBuffer(0, 0, kWidth, kHeight, true)) << "connection " << connection;
            QThread::msleep(5);
        }
        ASSERT_EQ(vnc.FramesReceived(), before + 1);
        const auto* row = reinterpret_cast<const quint32*>(vnc.FrameBuffer().Image().constScanLine(59));
        EXPECT_EQ(row[59], Stored(RgbOf(ids.at(59, 59))));
        EXPECT_EQ(row[119], Stored(RgbOf(ids.at(119, 59))));
        vnc.Disconnect();
    }
}

// A decoder is made on the first rectangle of its encoding: a connection that never sees ZRLE or Tight
// holds none of their zlib streams or their JPEG decompressor.
TEST(CompressedDecoderState, DecodersAreMadeOnFirstUse) {
    TTcpTransport transport(
        [] { return std::make_unique<TMemorySocketBackend>(QByteArray(2 * 2 * 4, char(0x7F))); });
    transport.Connect(QStringLiteral("memory"), 1, 1000);
    TDecoderIO in{transport};
    TFrameBuffer fb;
    fb.Allocate(4, 4);
    TDecodeManager decoders;
    decoders.DecodeRect(in, QRect(0, 0, 2, 2), Encoding::Raw, fb, true);
    EXPECT_EQ(transport.BytesRead(), 16);
    EXPECT_TRUE(decoders.HasDecoder(Encoding::Raw));
    EXPECT_FALSE(decoders.HasDecoder(Encoding::ZRLE));
    EXPECT_FALSE(decoders.HasDecoder(Encoding::Tight));
}

// ---- the compact length ----------------------------------------------------------------------------

TEST(TightCompactLength, OneTwoAndThreeBytes) {
    EXPECT_EQ(tightCompactLength(0), (Bytes{0x00}));
    EXPECT_EQ(tightCompactLength(127), (Bytes{0x7F}));
    EXPECT_EQ(tightCompactLength(128), (Bytes{0x80, 0x01}));
    EXPECT_EQ(tightCompactLength(16383), (Bytes{0xFF, 0x7F}));
    EXPECT_EQ(tightCompactLength(16384), (Bytes{0x80, 0x80, 0x01}));
    EXPECT_EQ(tightCompactLength(4194303), (Bytes{0xFF, 0xFF, 0xFF}));
}

} // namespace
