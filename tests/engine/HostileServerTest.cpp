// A server is outside input. Each row plays one attack from the scripted server over a real loopback
// socket and checks three things: the engine fails cleanly (or, where the protocol defines one, gives
// the correct result), its memory stays bounded whatever the server announced, and the same engine
// object then connects to a fresh, well-behaved server and decodes an update.
#include "engine/VNCProto.h"
#include "tests/engine/EngineFixture.h"
#include "tests/fakeserver/FakeRfbServer.h"
#include "tests/fakeserver/RfbClipboard.h"
#include "tests/fakeserver/RfbCompressedEncode.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbPseudo.h"
#include "tests/fakeserver/RfbWire.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <functional>
#include <string>

using namespace fakerfb;
using enginetest::PixelAt;
using enginetest::Stored;

namespace {

constexpr int kDesktopWidth = 64;
constexpr int kDesktopHeight = 48;
// Far above what a sound engine needs for any row (its largest single read is 16 MiB), far below what
// believing any announced size would take (4 GiB and more).
constexpr qint64 kMaxPeakGrowthKiB = 64 * 1024;
constexpr int kScriptWaitMs = 10000;
// What the client sends after the handshake before it asks for an update: SetEncodings with four
// encodings and SetPixelFormat. The server holds its attack back until they have arrived, so that a
// server that closes early cannot turn the client's set-up writes into a reset that hides the attack.
constexpr size_t kClientSetUpBytes = (4 + 4 * 4) + 20;
// The two pseudo-encodings that offer continuous updates and fences.
constexpr size_t kContinuousOfferBytes = 2 * 4;
// The Extended Clipboard offered: one encoding more.
constexpr size_t kClipboardOfferBytes = 4;

// ---- memory ----------------------------------------------------------------------------------------

qint64 StatusFieldKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ')[0].toLongLong();
    return -1;
}

// The growth of the process's peak resident memory over one attack. Writing 5 to clear_refs resets
// the peak to the current size; where that is not allowed, only a new all-time peak counts, which
// still shows any allocation of the sizes these attacks announce.
class TPeakMemory {
  public:
    TPeakMemory() {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        const bool bReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        iBaselineKiB = bReset ? StatusFieldKiB("VmRSS:") : StatusFieldKiB("VmHWM:");
    }
    qint64 GrowthKiB() const { return StatusFieldKiB("VmHWM:") - iBaselineKiB; }

  private:
    qint64 iBaselineKiB = 0;
};

// ---- pictures --------------------------------------------------------------------------------------

const PixelFormat kTrueColour = PixelFormat::viewerTrueColour();

// The expected framebuffer: every store is tested against the bounds, one pixel at a time.
class TExpectedFrame {
  public:
    TExpectedFrame() : Pixels(size_t(kDesktopWidth) * kDesktopHeight, 0u) {}
    void Fill(int x, int y, int w, int h, quint32 colour) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                Store(x + i, y + j, colour);
    }
    void Store(int x, int y, quint32 colour) {
        if (x >= 0 && x < kDesktopWidth && y >= 0 && y < kDesktopHeight)
            Pixels[size_t(y) * kDesktopWidth + size_t(x)] = colour;
    }
    quint32 At(int x, int y) const { return Pixels[size_t(y) * kDesktopWidth + size_t(x)]; }

    // Reports the first pixel that differs.
    ::testing::AssertionResult Matches(const TVNCProto& vnc) const {
        for (int y = 0; y < kDesktopHeight; ++y)
            for (int x = 0; x < kDesktopWidth; ++x)
                if (PixelAt(vnc, x, y) != At(x, y))
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                                         << PixelAt(vnc, x, y) << ", expected " << At(x, y);
        return ::testing::AssertionSuccess();
    }

  private:
    std::vector<quint32> Pixels;
};

// ---- the Extended Clipboard ----------------------------------------------------------------------

// The server's Caps: every action, text up to 1 MiB.
Bytes ClipboardCaps() {
    return extendedClipboard(clipCapsBody(
        kClipCaps | kClipRequest | kClipPeek | kClipNotify | kClipProvide | kClipText, {1u << 20}));
}

// The messages are made when the row runs, not when the table is built: a zlib bomb takes a while.
std::function<void(FakeRfbServer&)> SendClipboard(std::function<Bytes()> messages, bool bClose = false) {
    return [messages = std::move(messages), bClose](FakeRfbServer& s) {
        s.send(messages());
        if (bClose)
            s.close();
        else
            s.stallForever();
    };
}

// The server side of VeNCrypt up to the point an attack takes over: type 19 chosen, and with
// bVersion also VeNCrypt 0.2 agreed.
void VeNCryptPrologue(FakeRfbServer& s, bool bVersion = true) {
    s.send(greeting(3, 8));
    s.waitForClientBytes(12);
    s.send(securityTypes({kSecurityVeNCrypt}));
    s.waitForClientBytes(13);
    if (!bVersion) return;
    s.send(veNCryptVersion());
    s.waitForClientBytes(15);
    s.send(Bytes{0});
}

// The detail of a failed connect says why.
std::function<void(const TVNCProto&)> DetailContains(const char* text) {
    return [text](const TVNCProto& vnc) {
        EXPECT_TRUE(vnc.FailureDetail().contains(QLatin1String(text))) << qPrintable(vnc.FailureDetail());
    };
}

// ---- the table -------------------------------------------------------------------------------------

enum class TStage {
    Handshake, // the attack is the whole server side, from the greeting on
    Update     // a sound handshake first; the attack is what follows ServerInit
};

struct THostileCase {
    const char* sName;
    TStage Stage;
    bool bPalette;
    std::function<void(FakeRfbServer&)> Attack;
    bool bSucceeds; // the result of Connect (Handshake) or of the update (Update)
    std::function<void(const TVNCProto&)> Check;
    bool bContinuous = false;       // continuous updates and fences offered
    bool bUnicodeClipboard = false; // the Extended Clipboard is offered
};

void PrintTo(const THostileCase& c, std::ostream* os) {
    *os << c.sName;
}

// What the server of SoundHandshake sends before any message: its greeting (12), the security types
// (a count and None), the SecurityResult (4) and ServerInit (24 and the 7 bytes of "hostile").
constexpr qint64 kServerHandshakeBytes = 12 + 2 + 4 + 24 + 7;

HandshakeOptions SoundHandshake() {
    HandshakeOptions o;
    o.serverInit =
        ServerInit{uint16_t(kDesktopWidth), uint16_t(kDesktopHeight), PixelFormat{}, "hostile", {}};
    return o;
}

Bytes Pixels(uint32_t rgb, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        const Bytes p = packPixel(kTrueColour, rgb);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A Raw rectangle of `rows` full rows of the 65535-wide announcement, then the connection ends.
Bytes RawHeaderAndSome(uint16_t w, uint16_t h, size_t bytes) {
    return UpdateBuilder().any(0, 0, w, h, kEncodingRaw, Bytes(bytes, 0x55)).build();
}

// ---- compressed rectangles -------------------------------------------------------------------------

// A colour as a ZRLE CPIXEL of the viewer's format: B, G, R.
Bytes Cpixel(uint32_t rgb) {
    return {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
}

Bytes Filled(size_t count, uint8_t value) {
    return Bytes(count, value);
}

// A rectangle of `encoding` with a hand-made body; the server then stalls, so that only the decoder's
// own judgement of the data can end the update.
std::function<void(FakeRfbServer&)> SendRect(int32_t encoding, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                             std::function<Bytes()> body, bool bClose = false) {
    return [=](FakeRfbServer& s) {
        s.send(UpdateBuilder().any(x, y, w, h, encoding, body()).build());
        if (bClose)
            s.close();
        else
            s.stallForever();
    };
}

// The update failed for bad data in a rectangle, for the reason given.
std::function<void(const TVNCProto&)> FailedBecause(const char* reason) {
    return [reason](const TVNCProto& vnc) {
        EXPECT_TRUE(vnc.UpdateError().contains(QLatin1String(reason))) << qPrintable(vnc.UpdateError());
    };
}

// A 16 x 16 JPEG picture as a Tight body.
Bytes TightJpeg16() {
    RgbImage img(16, 16);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = uint32_t(i * 0x010305);
    TightEncoder enc;
    return enc.encode(kTrueColour, img, fullRect(img), {TightKind::Jpeg, -1, false, 80});
}

const THostileCase kCases[] = {
    // -- Handshake: VeNCrypt and its TLS.
    {"VeNCryptVersion01", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         VeNCryptPrologue(s, false);
         s.send(veNCryptVersion(0, 1));
         s.stallForever();
     },
     false, DetailContains("VeNCrypt 0.1")},
    {"VeNCryptVersion10", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         VeNCryptPrologue(s, false);
         s.send(veNCryptVersion(1, 0));
         s.stallForever();
     },
     false, DetailContains("VeNCrypt 1.0")},
    {"VeNCryptEmptySubtypeList", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         VeNCryptPrologue(s);
         s.send(veNCryptSubtypes({}));
         s.stallForever();
     },
     false, DetailContains("no VeNCrypt subtype")},
    {"VeNCryptSubtypeCountBeyondTheList", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         VeNCryptPrologue(s);
         s.send(veNCryptSubtypes({kVeNCryptTlsNone}, 255));
         s.close();
     },
     false, DetailContains("closed the connection")},
    {"VeNCryptOnlySubtypesNeverOffered", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         VeNCryptPrologue(s);
         s.send(veNCryptSubtypes({0, 19, 0xFFFFFFFFu}));
         s.stallForever();
     },
     false, DetailContains("no supported VeNCrypt subtype")},
    {"VeNCryptSubtypeNotAcknowledged", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         VeNCryptPrologue(s);
         s.send(veNCryptSubtypes({kVeNCryptTlsNone}));
         s.waitForClientBytes(19);
         s.send(Bytes{0});
         s.stallForever();
     },
     false, DetailContains("refused the VeNCrypt subtype")},
    {"TlsHandshakeBrokenOff", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         VeNCryptPrologue(s);
         s.send(veNCryptSubtypes({kVeNCryptTlsNone}));
         s.waitForClientBytes(19);
         s.send(Bytes{1});
         s.waitForClientBytes(20); // the start of the client's hello
         s.close();
     },
     false, DetailContains("TLS handshake")},
    {"TlsHandshakeAnsweredWithGarbage", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         VeNCryptPrologue(s);
         s.send(veNCryptSubtypes({kVeNCryptX509None}));
         s.waitForClientBytes(19);
         s.send(Bytes{1});
         s.send(Bytes{22, 3, 3, 0xFF, 0xFF, 1, 2, 3});
         s.close();
     },
     false, DetailContains("TLS handshake")},
    // -- Handshake: announced sizes and lengths.
    {"ServerInitOfHugeSize", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         HandshakeOptions o = SoundHandshake();
         o.serverInit.width = 65535;
         o.serverInit.height = 65535;
         s.scriptHandshake(o);
         s.stallForever();
     },
     false, [](const TVNCProto& vnc) { EXPECT_TRUE(vnc.LastError().contains(QStringLiteral("65535"))); }},
    {"ServerInitOneBeyondTheSideLimit", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         HandshakeOptions o = SoundHandshake();
         o.serverInit.width = uint16_t(TVNCProto::MaxFrameBufferSide + 1);
         o.serverInit.height = 1;
         s.scriptHandshake(o);
         s.stallForever();
     },
     false, [](const TVNCProto& vnc) { EXPECT_FALSE(vnc.LastError().isEmpty()); }},
    {"ServerInitOfZeroWidth", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         HandshakeOptions o = SoundHandshake();
         o.serverInit.width = 0;
         s.scriptHandshake(o);
         s.stallForever();
     },
     false, [](const TVNCProto& vnc) { EXPECT_FALSE(vnc.LastError().isEmpty()); }},
    {"ServerInitOfZeroHeight", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         HandshakeOptions o = SoundHandshake();
         o.serverInit.height = 0;
         s.scriptHandshake(o);
         s.stallForever();
     },
     false, [](const TVNCProto& vnc) { EXPECT_FALSE(vnc.LastError().isEmpty()); }},
    {"DesktopNameLengthOf2To32Minus1", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         HandshakeOptions o = SoundHandshake();
         o.serverInit.nameLengthOverride = 0xFFFFFFFFu;
         s.scriptHandshake(o);
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) { EXPECT_TRUE(vnc.LastError().contains(QStringLiteral("4294967295"))); }},
    {"RefusalReasonLengthOf2To32Minus1", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         s.send(greeting(3, 8));
         s.waitForClientBytes(12);
         s.send(securityTypesRefused("go away", 0xFFFFFFFFu));
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) { EXPECT_TRUE(vnc.LastError().contains(QStringLiteral("4294967295"))); }},
    {"RefusalReasonLengthOf2To32Minus1Protocol33", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         s.send(greeting(3, 3));
         s.waitForClientBytes(12);
         s.send(securityType33Refused("go away", 0xFFFFFFFFu));
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) { EXPECT_TRUE(vnc.LastError().contains(QStringLiteral("4294967295"))); }},
    {"SecurityResultReasonLengthOf2To32Minus1", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         s.send(greeting(3, 8));
         s.waitForClientBytes(12);
         s.send(securityTypes({kSecurityNone}));
         s.waitForClientBytes(13);
         s.send(securityResultWithReason(1, "no", 0xFFFFFFFFu));
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) { EXPECT_TRUE(vnc.LastError().contains(QStringLiteral("4294967295"))); }},
    {"Md5ChallengeLengthOf2To32Minus1", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         s.send(greeting(3, 8));
         s.waitForClientBytes(12);
         s.send(securityTypes({kSecurityMd5}));
         s.waitForClientBytes(13);
         s.send(md5Challenge({1, 2, 3}, 0xFFFFFFFFu));
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) { EXPECT_TRUE(vnc.LastError().contains(QStringLiteral("4294967295"))); }},
    // The line limit ends the read; the connection stays open, so no time-out or close is involved.
    {"GreetingOf20KiBWithoutLineFeed", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         s.send(greeting("RFB " + std::string(20 * 1024 - 4, '9')));
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) { EXPECT_EQ(vnc.BytesSent(), 0) << "answered a server that is not one"; }},
    {"ServerInitAtTheSideLimitIsTaken", TStage::Handshake, false,
     [](FakeRfbServer& s) {
         HandshakeOptions o = SoundHandshake();
         o.serverInit.width = uint16_t(TVNCProto::MaxFrameBufferSide);
         o.serverInit.height = 2;
         s.scriptHandshake(o);
         s.stallForever();
     },
     true,
     [](const TVNCProto& vnc) {
         EXPECT_EQ(vnc.FrameBuffer().Image().width(), TVNCProto::MaxFrameBufferSide);
         EXPECT_EQ(vnc.FrameBuffer().Image().height(), 2);
     }},

    // -- Update cycle: lengths and counts that lie.
    {"CutTextOf2To32Minus1AnnouncedThenClosed", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(serverCutText("just this much", 0xFFFFFFFFu));
         s.close();
     },
     false, [](const TVNCProto& vnc) { EXPECT_TRUE(vnc.CopyBuffer().isEmpty()); }},
    {"RreSubrectangleCountOf2To32Minus1ThenClosed", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder()
                    .rre(0, 0, 8, 8, packPixel(kTrueColour, 0x112233),
                         {{packPixel(kTrueColour, 0xFFFFFF), 1, 1, 2, 2}}, 0xFFFFFFFFu)
                    .build());
         s.close();
     },
     false, nullptr},
    {"RawRectangle65535x65535AnnouncedThenClosed", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(RawHeaderAndSome(65535, 65535, 4096));
         s.close();
     },
     false,
     [](const TVNCProto& vnc) {
         // The handshake, the message type, the update header and the rectangle header; the raw
         // pixels that did arrive were never taken, because their block was never complete.
         EXPECT_EQ(vnc.BytesReceived(), kServerHandshakeBytes + 1 + 3 + 12);
     }},
    {"ResetMidRectangle", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(RawHeaderAndSome(16, 16, 100));
         s.reset();
     },
     false, nullptr},
    // The one row that waits for the update cycle's read time-out.
    {"StallMidMessage", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(RawHeaderAndSome(16, 16, 100));
         s.stallForever();
     },
     false, nullptr},
    {"UnknownMessageType", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(Bytes{200, 1, 2, 3});
         s.stallForever();
     },
     false, nullptr},

    // -- Update cycle: positions outside the framebuffer give the clipped result.
    {"RectanglesOutsideTheFramebufferAreClipped", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder()
                    .raw(60, 44, 8, 8, Pixels(0x00FF00, 64))
                    .raw(64, 0, 2, 2, Pixels(0xFF0000, 4))
                    .raw(0, 65535, 1, 1, Pixels(0xFF0000, 1))
                    .rre(40, 30, 100, 100, packPixel(kTrueColour, 0x0000FF),
                         {{packPixel(kTrueColour, 0xFFFF00), 20, 15, 60000, 2}})
                    .build());
         s.stallForever();
     },
     true,
     [](const TVNCProto& vnc) {
         TExpectedFrame expected;
         expected.Fill(60, 44, 8, 8, Stored(0x00FF00));
         expected.Fill(40, 30, 100, 100, Stored(0x0000FF));
         expected.Fill(60, 45, 60000, 2, Stored(0xFFFF00));
         EXPECT_TRUE(expected.Matches(vnc));
     }},
    {"HextileSubrectanglesBeyondTheirTile", TStage::Update, false,
     [](FakeRfbServer& s) {
         HextileTiles inside;
         inside.tile(packPixel(kTrueColour, 0x101010), packPixel(kTrueColour, 0xFFFFFF),
                     {{12, 12, 16, 16, {}}});
         HextileTiles atTheEdge;
         atTheEdge.tile(packPixel(kTrueColour, 0x202020), {},
                        {{7, 7, 16, 16, packPixel(kTrueColour, 0x00FFFF)}});
         s.send(UpdateBuilder()
                    .hextile(0, 0, 16, 16, inside.bytes())
                    .hextile(56, 40, 8, 8, atTheEdge.bytes())
                    .build());
         s.stallForever();
     },
     true,
     [](const TVNCProto& vnc) {
         TExpectedFrame expected;
         expected.Fill(0, 0, 16, 16, Stored(0x101010));
         expected.Fill(12, 12, 16, 16, Stored(0xFFFFFF)); // past the tile and the rectangle
         expected.Fill(56, 40, 8, 8, Stored(0x202020));
         expected.Fill(63, 47, 16, 16, Stored(0x00FFFF)); // clipped by the framebuffer
         EXPECT_TRUE(expected.Matches(vnc));
     }},
    {"CopyRectFromOutside", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder()
                    .raw(0, 0, 64, 48, Pixels(0x808080, 64 * 48))
                    .copyRect(0, 0, 20, 20, 54, 38)
                    .copyRect(30, 10, 8, 8, 65535, 65535)
                    .copyRect(65000, 65000, 8, 8, 0, 0)
                    .build());
         s.stallForever();
     },
     true,
     [](const TVNCProto& vnc) {
         TExpectedFrame expected;
         expected.Fill(0, 0, 64, 48, Stored(0x808080));
         expected.Fill(0, 0, 20, 20, 0);                // sources outside read as transparent black...
         expected.Fill(0, 0, 10, 10, Stored(0x808080)); // ...except the 10 x 10 that lies inside
         expected.Fill(30, 10, 8, 8, 0);
         EXPECT_TRUE(expected.Matches(vnc));
     }},
    {"UnknownEncodingConsumesOnlyItsHeader", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder().any(0, 0, 64, 48, 1000, {}).raw(3, 4, 1, 1, Pixels(0xABCDEF, 1)).build());
         s.stallForever();
     },
     true,
     [](const TVNCProto& vnc) {
         TExpectedFrame expected;
         expected.Store(3, 4, Stored(0xABCDEF));
         EXPECT_TRUE(expected.Matches(vnc));
     }},

    // -- Pseudo-rectangles: sizes and lengths out of bounds fail the update with the reason; nothing is
    //    allocated for them and the framebuffer keeps its size.
    {"CursorLargerThan256x256", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder().any(0, 0, 257, 1, kEncodingCursor, Bytes(257 * 4 + 33, 0)).build());
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) {
         EXPECT_TRUE(vnc.UpdateError().contains(QStringLiteral("257 x 1"))) << qPrintable(vnc.UpdateError());
         EXPECT_TRUE(vnc.CursorShape().isNull());
     }},
    {"Cursor256x256AnnouncedThenClosed", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder().any(0, 0, 256, 256, kEncodingCursor, Bytes(1000, 0xFF)).build());
         s.close();
     },
     false, [](const TVNCProto& vnc) { EXPECT_TRUE(vnc.CursorShape().isNull()); }},
    {"DesktopSizeOfZeroWidth", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder().any(0, 0, 0, 10, kEncodingDesktopSize, {}).build());
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) {
         EXPECT_TRUE(vnc.UpdateError().contains(QStringLiteral("0 x 10"))) << qPrintable(vnc.UpdateError());
         EXPECT_EQ(vnc.FrameBuffer().Image().size(), QSize(kDesktopWidth, kDesktopHeight));
     }},
    {"DesktopSizeOneBeyondTheSideLimit", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder()
                    .any(0, 0, uint16_t(TVNCProto::MaxFrameBufferSide + 1), 1, kEncodingDesktopSize, {})
                    .build());
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) {
         EXPECT_EQ(vnc.Width(), kDesktopWidth);
         EXPECT_FALSE(vnc.UpdateError().isEmpty());
     }},
    {"DesktopSize65535x65535", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder().any(0, 0, 65535, 65535, kEncodingDesktopSize, {}).build());
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) { EXPECT_EQ(vnc.FrameBuffer().Image().size(), QSize(kDesktopWidth, kDesktopHeight)); }},
    {"ExtendedDesktopSizeOfZeroHeight", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder()
                    .any(0, 0, 10, 0, kEncodingExtendedDesktopSize,
                         extendedDesktopSizeBody({{1, 0, 0, 10, 0, 0}}))
                    .build());
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) {
         EXPECT_EQ(vnc.Height(), kDesktopHeight);
         EXPECT_TRUE(vnc.DesktopScreens().isEmpty());
     }},
    {"ExtendedDesktopSizeWith255ScreensAnnouncedThenClosed", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder()
                    .any(0, 0, 80, 60, kEncodingExtendedDesktopSize,
                         extendedDesktopSizeBody({{1, 0, 0, 80, 60, 0}}, 255))
                    .build());
         s.close();
     },
     false, [](const TVNCProto& vnc) { EXPECT_EQ(vnc.Width(), kDesktopWidth); }},
    {"DesktopNameLengthOf2To32Minus1InAnUpdate", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder()
                    .any(0, 0, 0, 0, kEncodingDesktopName, desktopNameBody("x", 0xFFFFFFFFu))
                    .build());
         s.stallForever();
     },
     false,
     [](const TVNCProto& vnc) {
         EXPECT_TRUE(vnc.UpdateError().contains(QStringLiteral("4294967295")))
             << qPrintable(vnc.UpdateError());
         EXPECT_EQ(vnc.DesktopName(), QStringLiteral("hostile"));
     }},
    {"DesktopSizeAtTheSideLimitIsTaken", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(UpdateBuilder()
                    .any(0, 0, uint16_t(TVNCProto::MaxFrameBufferSide), 2, kEncodingDesktopSize, {})
                    .raw(uint16_t(TVNCProto::MaxFrameBufferSide - 1), 1, 1, 1, Pixels(0x00FF00, 1))
                    .build());
         s.stallForever();
     },
     true,
     [](const TVNCProto& vnc) {
         EXPECT_EQ(vnc.FrameBuffer().Image().size(), QSize(TVNCProto::MaxFrameBufferSide, 2));
         EXPECT_EQ(PixelAt(vnc, TVNCProto::MaxFrameBufferSide - 1, 1), Stored(0x00FF00));
     }},
    // -- ZRLE and Tight: data that do not fit their rectangle; memory stays bounded whatever they announce.
    {"ZrleDataHoldMoreThanTheRectangle", TStage::Update, false,
     SendRect(kEncodingZrle, 0, 0, 8, 8,
              [] {
                  return zrleBody(concat({Bytes{1}, Cpixel(0x102030), Bytes{1}, Cpixel(0x405060)}));
              }),
     false, FailedBecause("more than it needs")},
    {"ZrleDataEndBeforeTheRectangle", TStage::Update, false,
     SendRect(kEncodingZrle, 0, 0, 64, 48,
              [] {
                  return zrleBody(concat({Bytes{0}, Filled(100, 0x33)}));
              }),
     false, FailedBecause("end before the rectangle")},
    {"ZrleCorruptStream", TStage::Update, false,
     SendRect(kEncodingZrle, 0, 0, 8, 8,
              [] { return Bytes{0, 0, 0, 8, 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; }),
     false, FailedBecause("corrupt")},
    // 16 MiB of zeros compress to about 16 KiB, within what a 64 x 48 rectangle may take.
    {"ZrleZlibBombOf16MiB", TStage::Update, false,
     SendRect(kEncodingZrle, 0, 0, 64, 48,
              [] {
                  return zrleBody(concat({Bytes{1}, Cpixel(0x102030), Filled(16u << 20, 0)}));
              }),
     false, FailedBecause("more than it needs")},
    {"ZrleCompressedLengthOf2To32Minus1ThenClosed", TStage::Update, false,
     SendRect(
         kEncodingZrle, 0, 0, 8, 8, [] { return Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x9C}; }, true),
     false,
     [](const TVNCProto& vnc) {
         FailedBecause("compressed bytes")(vnc);
         EXPECT_EQ(vnc.BytesReceived(), kServerHandshakeBytes + 1 + 3 + 12 + 4) << "took compressed bytes of an absurd length";
     }},
    {"ZrlePaletteIndexOutOfRange", TStage::Update, false,
     SendRect(kEncodingZrle, 0, 0, 8, 8,
              [] {
                  // Three colours, two bits an index; 0xFF holds index 3 four times.
                  return zrleBody(concat({Bytes{3}, Cpixel(1), Cpixel(2), Cpixel(3), Filled(16, 0xFF)}));
              }),
     false, FailedBecause("palette index 3")},
    {"ZrleRunPastItsTile", TStage::Update, false,
     SendRect(kEncodingZrle, 0, 0, 8, 8,
              [] {
                  return zrleBody(concat({Bytes{128}, Cpixel(7), Bytes{255, 255, 0}}));
              }),
     false, FailedBecause("run goes past")},
    {"ZrleUnknownSubencoding", TStage::Update, false,
     SendRect(kEncodingZrle, 0, 0, 8, 8, [] { return zrleBody({17}); }), false,
     FailedBecause("subencoding 17")},
    {"ZrleRectangleReachingOutOfTheFramebuffer", TStage::Update, false,
     SendRect(kEncodingZrle, 60, 40, 8, 8,
              [] {
                  return zrleBody(concat({Bytes{1}, Cpixel(5)}));
              }),
     false, FailedBecause("outside the framebuffer")},
    {"TightDataHoldMoreThanTheRectangle", TStage::Update, false,
     SendRect(kEncodingTight, 0, 0, 4, 4, [] { return tightBasicBody(Filled(100, 0x44)); }), false,
     FailedBecause("more than it needs")},
    {"TightDataEndBeforeTheRectangle", TStage::Update, false,
     SendRect(kEncodingTight, 0, 0, 8, 8, [] { return tightBasicBody(Filled(50, 0x44)); }), false,
     FailedBecause("end before the rectangle")},
    {"TightCorruptStream", TStage::Update, false,
     SendRect(kEncodingTight, 0, 0, 8, 8, [] { return Bytes{0x00, 6, 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}; }),
     false, FailedBecause("corrupt")},
    {"TightZlibBombOf8MiB", TStage::Update, false,
     SendRect(kEncodingTight, 0, 0, 64, 48, [] { return tightBasicBody(Filled(8u << 20, 0)); }), false,
     FailedBecause("more than it needs")},
    {"TightCompactLengthOf4MiBForAnEightByEightThenClosed", TStage::Update, false,
     SendRect(
         kEncodingTight, 0, 0, 8, 8, [] { return Bytes{0x00, 0xFF, 0xFF, 0xFF, 0x78, 0x9C}; }, true),
     false,
     [](const TVNCProto& vnc) {
         FailedBecause("compressed bytes")(vnc);
         EXPECT_EQ(vnc.BytesReceived(), kServerHandshakeBytes + 1 + 3 + 12 + 4) << "took compressed bytes of an absurd length";
     }},
    {"TightJpegThatCannotBeDecoded", TStage::Update, false,
     SendRect(kEncodingTight, 0, 0, 16, 16,
              [] {
                  return concat({Bytes{0x90, 20}, Filled(20, 0xD8)});
              }),
     false, FailedBecause("JPEG data")},
    {"TightJpegOfAnotherSize", TStage::Update, false, SendRect(kEncodingTight, 0, 0, 32, 32, TightJpeg16),
     false, FailedBecause("JPEG picture of 16 x 16 for a 32 x 32")},
    {"TightJpegInPaletteMode", TStage::Update, true, SendRect(kEncodingTight, 0, 0, 16, 16, TightJpeg16),
     false, FailedBecause("JPEG in palette mode")},
    {"TightPaletteIndexOutOfRange", TStage::Update, false,
     SendRect(kEncodingTight, 0, 0, 2, 2,
              [] {
                  return tightBasicBody({0, 1, 2, 5}, concat({Bytes{1, 2}, Filled(9, 0x80)}));
              }),
     false, FailedBecause("palette index 5")},
    {"TightUnknownCompressionType", TStage::Update, false,
     SendRect(kEncodingTight, 0, 0, 8, 8,
              [] {
                  return Bytes{0xA0, 1, 2, 3};
              }),
     false, FailedBecause("compression type 10")},

    // -- Continuous updates and fences: only when offered, and a fence's payload of at most 64 bytes.
    {"EndOfContinuousUpdatesNotOffered", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(endOfContinuousUpdates());
         s.stallForever();
     },
     false, FailedBecause("EndOfContinuousUpdates, which this viewer did not offer")},
    {"FenceNotOffered", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(fence(kFenceRequest, {1}));
         s.stallForever();
     },
     false, FailedBecause("a Fence, which this viewer did not offer")},
    {"FenceWithAPayloadOf65Bytes", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(fence(kFenceRequest, Bytes(65, 1)));
         s.stallForever();
     },
     false, FailedBecause("65 bytes of data; at most 64"), true},
    {"FenceOf255BytesAnnouncedThenClosed", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(fence(kFenceRequest, Bytes(3, 1), 255));
         s.close();
     },
     false, nullptr, true},
    {"FenceWithEveryFlagIsAnsweredAndTheUpdateAfterItDrawn", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(concat({fence(0xFFFFFFFFu, Bytes(64, 2)), UpdateBuilder().raw(2, 3, 1, 1, Pixels(0xC0FFEE, 1)).build()}));
         s.stallForever();
     },
     true, [](const TVNCProto& vnc) { EXPECT_EQ(PixelAt(vnc, 2, 3), Stored(0xC0FFEE)); }, true},
    {"EndOfContinuousUpdatesTenThousandTimes", TStage::Update, false,
     [](FakeRfbServer& s) {
         s.send(concat({Bytes(10000, 150), UpdateBuilder().raw(4, 4, 1, 1, Pixels(0x123456, 1)).build()}));
         s.stallForever();
     },
     true,
     // The first enables them, the second ends them (the server's own end), the rest change nothing.
     [](const TVNCProto& vnc) {
         EXPECT_EQ(PixelAt(vnc, 4, 4), Stored(0x123456));
         EXPECT_FALSE(vnc.ContinuousUpdatesActive());
         // One EnableContinuousUpdates, not one for every other answer.
         EXPECT_LT(vnc.BytesSent(), 200);
     },
     true},
    // -- Extended Clipboard: announced sizes are never believed; the connection survives what it can.
    {"ExtendedClipboardProvideInflatingTo64MiB", TStage::Update, false,
     SendClipboard([] { return concat({ClipboardCaps(),
                           extendedClipboard(clipProvideBody(
                               kClipProvide | kClipText, concat({Writer().u32(64u << 20).take(), Filled(64u << 20, 'z')}))),
                           serverCutText("after")}); }),
     true, [](const TVNCProto& vnc) { EXPECT_EQ(vnc.CopyBuffer(), QStringLiteral("after")); }, false, true},
    {"ExtendedClipboardCapsOfAbsurdSizes", TStage::Update, false,
     SendClipboard([] { return concat({extendedClipboard(clipCapsBody(0xFF00FFFFu, std::vector<uint32_t>(16, 0xFFFFFFFFu))),
                           extendedClipboard(clipProvideBody(kClipProvide | kClipText, clipTextRecord("fine")))}); }),
     true,
     [](const TVNCProto& vnc) {
         EXPECT_TRUE(vnc.ExtendedClipboardActive());
         EXPECT_EQ(vnc.CopyBuffer(), QStringLiteral("fine"));
     },
     false, true},
    {"ExtendedClipboardLengthOf1MiBWithTenBytesThenClosed", TStage::Update, false,
     SendClipboard([] { return concat({ClipboardCaps(), extendedClipboard(Filled(10, 0x10), uint32_t(-(1 << 20)))}); }, true), false,
     [](const TVNCProto& vnc) { EXPECT_TRUE(vnc.CopyBuffer().isEmpty()); }, false, true},
    {"ExtendedClipboardLengthOf2To31ThenClosed", TStage::Update, false,
     SendClipboard([] { return concat({ClipboardCaps(), extendedClipboard(Filled(10, 0x10), 0x80000000u)}); }, true), false,
     nullptr, false, true},

    // -- Colour map: nothing is written outside the table, and the message's bytes are all consumed.
    {"ColourMapPastIndex512", TStage::Update, true,
     [](FakeRfbServer& s) {
         std::vector<Rgb16> colours(40, Rgb16{0x1100, 0x2200, 0x3300});
         colours.back() = {0xFFFF, 0, 0};
         s.send(concat({setColourMapEntries(500, colours), setColourMapEntries(2, {{0, 0xFFFF, 0}}),
                        UpdateBuilder().raw(0, 0, 1, 1, {2}).build()}));
         s.stallForever();
     },
     true,
     [](const TVNCProto& vnc) {
         EXPECT_EQ(vnc.FrameBuffer().Colours()[500], Stored(0x112233));
         EXPECT_EQ(vnc.FrameBuffer().Colours()[512], Stored(0x112233));
         EXPECT_EQ(PixelAt(vnc, 0, 0), Stored(0x00FF00)) << "the message after the overflow was misread";
     }},
    {"ColourMapFirstPlusCountOverflowing16Bits", TStage::Update, true,
     [](FakeRfbServer& s) {
         s.send(concat({setColourMapEntries(0xFFFF, std::vector<Rgb16>(3, Rgb16{0xFFFF, 0xFFFF, 0xFFFF})),
                        setColourMapEntries(5, {{0xFF00, 0, 0xFF00}}),
                        UpdateBuilder().raw(1, 1, 1, 1, {5}).build()}));
         s.stallForever();
     },
     true,
     [](const TVNCProto& vnc) {
         // 0xFFFF + k wraps to k only if the sum is taken in 16 bits; entries 0 to 2 must not turn white.
         EXPECT_EQ(vnc.FrameBuffer().Colours()[1], 0u);
         EXPECT_EQ(vnc.FrameBuffer().Colours()[2], 0u);
         EXPECT_EQ(PixelAt(vnc, 1, 1), Stored(0xFF00FF));
     }},
};

// ---- the runs --------------------------------------------------------------------------------------

class HostileServerTest : public ::testing::TestWithParam<THostileCase> {
  protected:
    // Connects, sends SetEncodings and SetPixelFormat, waits until the server has played its script
    // and runs one update cycle.
    bool ConnectAndUpdate(FakeRfbServer& server, bool bPalette, bool bContinuous = false,
                          bool bUnicodeClipboard = false) {
        vnc.Options().UnicodeClipboard = bUnicodeClipboard;
        if (!vnc.Connect(QStringLiteral("127.0.0.1"), server.port())) return false;
        vnc.Options().ContinuousUpdates = bContinuous;
        vnc.Options().CopyRect = true;
        vnc.Options().RRE = true;
        vnc.Options().Hextile = true;
        EXPECT_TRUE(vnc.SetEncodings());
        vnc.SetTrueColor(!bPalette);
        EXPECT_TRUE(vnc.SetPixelFormat());
        EXPECT_TRUE(server.waitScriptIdle(kScriptWaitMs));
        return vnc.UpdateFrameBuffer(0, 0, vnc.Width(), vnc.Height(), false);
    }

    TVNCProto vnc;
};

TEST_P(HostileServerTest, FailsCleanlyWithBoundedMemoryAndKeepsWorking) {
    const THostileCase& c = GetParam();
    {
        FakeRfbServer server;
        if (c.Stage == TStage::Update)
            server.waitForClientBytes(server.scriptHandshake(SoundHandshake()) + kClientSetUpBytes +
                                      (c.bContinuous ? kContinuousOfferBytes : 0) +
                                      (c.bUnicodeClipboard ? kClipboardOfferBytes : 0));
        c.Attack(server);

        const TPeakMemory memory;
        const bool bResult = c.Stage == TStage::Handshake
                                 ? vnc.Connect(QStringLiteral("127.0.0.1"), server.port())
                                 : ConnectAndUpdate(server, c.bPalette, c.bContinuous, c.bUnicodeClipboard);
        EXPECT_EQ(bResult, c.bSucceeds);
        EXPECT_LT(memory.GrowthKiB(), kMaxPeakGrowthKiB);
        if (c.Stage == TStage::Handshake && !c.bSucceeds) {
            EXPECT_FALSE(vnc.FailureDetail().isEmpty());
        }
        if (c.Check) c.Check(vnc);
    }

    // A well-behaved server next, with the same engine object.
    FakeRfbServer good;
    good.waitForClientBytes(good.scriptHandshake(SoundHandshake()) + kClientSetUpBytes);
    good.send(UpdateBuilder().raw(5, 6, 2, 1, Pixels(0x3366CC, 2)).build());
    ASSERT_TRUE(ConnectAndUpdate(good, false)) << qPrintable(vnc.FailureDetail());
    EXPECT_EQ(vnc.Width(), kDesktopWidth);
    EXPECT_EQ(vnc.DesktopName(), QStringLiteral("hostile"));
    EXPECT_EQ(PixelAt(vnc, 6, 6), Stored(0x3366CC));
    EXPECT_EQ(PixelAt(vnc, 7, 6), 0u);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileServerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<THostileCase>& info) { return info.param.sName; });

} // namespace
