// Writes the seed corpora of the fuzz targets: small, valid streams of the fake server's builders and
// encoders, plus a few refusals and edge cases that start the fuzzer near the engine's limits.
//
//     fuzz_seedgen tests/fuzz/corpus
//
// Names beginning with "valid-" are complete, well-formed inputs; the corpus replay test expects them
// to connect and to be consumed to their end. "reject-" inputs must be refused cleanly.
#include "tests/fakeserver/RfbClipboard.h"
#include "tests/fakeserver/RfbCompressedEncode.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbPseudo.h"
#include "tests/fakeserver/RfbWire.h"
#include "tests/fuzz/FuzzHarness.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <cstdio>
#include <string>

using namespace fakerfb;

namespace {

// The corpus folder named on the command line. main sets it before any seed is written, and Write
// puts each target's files in a folder of that name beneath it.
QString gRoot;

// Writes one seed as gRoot/target/name and replaces any file already there. A failed open or a
// short write prints the path and ends the whole program with status 1; seeds written before that
// stay on disk.
void Write(const char* target, const std::string& name, const QByteArray& bytes) {
    const QString folder = gRoot + u'/' + QLatin1String(target);
    // mkpath also succeeds when the folder already exists. Its result is not checked, so a folder
    // that cannot be made shows up as a failed open below.
    QDir().mkpath(folder);
    QFile file(folder + u'/' + QString::fromStdString(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// Turns the fake server's byte vector into a QByteArray of the same length, which Write and the
// harness encoders take.
QByteArray Q(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// ---- handshake -----------------------------------------------------------------------------------

ServerInit Init(uint16_t w, uint16_t h, std::string name = "seed desktop") {
    // Builds the ServerInit for a w by h desktop with a default-constructed PixelFormat and the
    // given name; the last member is left empty.
    return ServerInit{w, h, PixelFormat{}, std::move(name), {}};
}

// A connection stays up only while the server has more to say: a Bell after ServerInit.
Bytes AfterInit() {
    // The handshake seeds named "valid-" end with this, so the replay test sees a connection that
    // is still up. "reject-closed-after-init" leaves it out on purpose.
    return bell();
}

// Each seed is the server's whole side of a connection, in the order greeting, security type(s),
// challenge, SecurityResult, ServerInit.
void HandshakeSeeds() {
    // A fixed challenge keeps the generated files the same from one run to the next.
    const std::array<uint8_t, 16> challenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes md5 = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67};
    // Joins the parts into one byte stream, which is exactly what fuzz_handshake reads as the
    // server's output.
    auto seed = [](const std::string& name, std::initializer_list<std::span<const uint8_t>> parts) {
        Write("fuzz_handshake", name, Q(concat(parts)));
    };

    // The 3.3, 3.5 and 3.7 seeds with security None send no SecurityResult, while each 3.8 seed
    // does. These seeds therefore cover both branches of that step.
    seed("valid-v33-none",
         {greeting(3, 3), securityType33(kSecurityNone), serverInit(Init(64, 48)), AfterInit()});
    seed("valid-v33-vncauth", {greeting(3, 3), securityType33(kSecurityVncAuth), vncAuthChallenge(challenge),
                               securityResult(0), serverInit(Init(32, 32)), AfterInit()});
    seed("valid-v33-md5", {greeting(3, 3), securityType33(kSecurityMd5), md5Challenge(md5), securityResult(0),
                           serverInit(Init(16, 16)), AfterInit()});
    seed("valid-v35-none",
         {greeting(3, 5), securityType33(kSecurityNone), serverInit(Init(8, 8)), AfterInit()});
    seed("valid-v37-none",
         {greeting(3, 7), securityTypes({kSecurityNone}), serverInit(Init(300, 200)), AfterInit()});
    seed("valid-v37-vncauth", {greeting(3, 7), securityTypes({kSecurityVncAuth}), vncAuthChallenge(challenge),
                               securityResult(0), serverInit(Init(80, 60)), AfterInit()});
    seed("valid-v38-none", {greeting(3, 8), securityTypes({kSecurityNone}), securityResult(0),
                            serverInit(Init(128, 96)), AfterInit()});
    // The list offers type 16, VNC auth and None, but no challenge follows. As a "valid-" input it
    // only connects if the engine picks None. The desktop is 1 by 1 and the name is empty.
    seed("valid-v38-prefers-none", {greeting(3, 8), securityTypes({16, kSecurityVncAuth, kSecurityNone}),
                                    securityResult(0), serverInit(Init(1, 1, "")), AfterInit()});
    seed("valid-v38-md5", {greeting(3, 8), securityTypes({kSecurityVncAuth, kSecurityMd5}), md5Challenge(md5),
                           securityResult(0), serverInit(Init(100, 100)), AfterInit()});
    // A 16384 by 1 desktop tests one very wide side.
    seed("valid-v38-vncauth", {greeting(3, 8), securityTypes({kSecurityVncAuth}), vncAuthChallenge(challenge),
                               securityResult(0), serverInit(Init(16384, 1, "wide")), AfterInit()});
    // Here the greeting ends in CRLF instead of the single newline that greeting(3, 8) would give.
    seed("valid-v38-crlf-greeting", {greeting("RFB 003.008\r\n"), securityTypes({kSecurityNone}),
                                     securityResult(0), serverInit(Init(20, 10)), AfterInit()});
    // A 4.1 greeting followed by a 3.8-style exchange, SecurityResult included.
    seed("valid-v4-greeting", {greeting(4, 1), securityTypes({kSecurityNone}), securityResult(0),
                               serverInit(Init(20, 10, "v4")), AfterInit()});
    {
        // The server announces the viewer's palette format in ServerInit instead of the default
        // one.
        ServerInit palette = Init(40, 30, "palette server");
        palette.pixelFormat = PixelFormat::viewerPalette();
        seed("valid-v38-server-palette", {greeting(3, 8), securityTypes({kSecurityNone}), securityResult(0),
                                          serverInit(palette), AfterInit()});
    }

    // The server's first bytes are not an RFB greeting at all.
    seed("reject-not-rfb", {greeting("HTTP/1.1 400 Bad Request\r\n")});
    seed("reject-v33-refused", {greeting(3, 3), securityType33Refused("too many clients")});
    seed("reject-v38-refused", {greeting(3, 8), securityTypesRefused("no connections allowed")});
    // The refusal announces a reason of 0xFFFFFFFF bytes but sends only "cut", so the input ends
    // long before the announced length.
    seed("reject-v38-reason-too-long", {greeting(3, 8), securityTypesRefused("cut", 0xFFFFFFFFu)});
    // 3.3 lets the server name a single type; 16 is one the engine does not support.
    seed("reject-v33-unknown-type", {greeting(3, 3), securityType33(16)});
    // A 3.8 list in which neither offered type is supported.
    seed("reject-v38-nothing-supported", {greeting(3, 8), securityTypes({16, 18})});
    seed("reject-v38-auth-failed",
         {greeting(3, 8), securityTypes({kSecurityVncAuth}), vncAuthChallenge(challenge),
          securityResultWithReason(1, "wrong password")});
    seed("reject-v37-auth-failed",
         {greeting(3, 7), securityTypes({kSecurityMd5}), md5Challenge(md5), securityResult(1)});
    // The MD5 challenge announces 0x7FFFFFFF bytes after the real eight.
    seed("reject-md5-challenge-too-long",
         {greeting(3, 8), securityTypes({kSecurityMd5}), md5Challenge(md5, 0x7FFFFFFFu)});
    // A ServerInit with a width of 0.
    seed("reject-zero-desktop", {greeting(3, 8), securityTypes({kSecurityNone}), securityResult(0),
                                 serverInit(Init(0, 480)), AfterInit()});
    // A ServerInit of 65535 by 65535.
    seed("reject-huge-desktop", {greeting(3, 8), securityTypes({kSecurityNone}), securityResult(0),
                                 serverInit(Init(65535, 65535)), AfterInit()});
    {
        // The ServerInit is otherwise valid, but its name length field claims 0xFFFFFFFF bytes
        // while only the four of "name" follow.
        ServerInit lying = Init(64, 48, "name");
        lying.nameLengthOverride = 0xFFFFFFFFu;
        seed("reject-name-too-long",
             {greeting(3, 8), securityTypes({kSecurityNone}), securityResult(0), serverInit(lying)});
    }
    // The same handshake as the valid 3.8 seeds but with no message after ServerInit. The input
    // ends, and the connection closes, right after init.
    seed("reject-closed-after-init",
         {greeting(3, 8), securityTypes({kSecurityNone}), securityResult(0), serverInit(Init(64, 48))});
}

// ---- updates -------------------------------------------------------------------------------------

RgbImage Picture(int w, int h) {
    // Fills 8 by 6 blocks with one colour each: red is the column block times 48, green is the row
    // block times 40, and blue is 0 or 0xC0 in a checkerboard. Example: at x=17, y=7 the blocks
    // are 2 and 1, giving 0x60 red, 0x28 green and blue 0xC0, so the pixel is 0x6028C0.
    RgbImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = uint32_t((x / 8 * 48) << 16 | (y / 6 * 40) << 8 | ((x / 8 + y / 6) % 2) * 0xC0);
    // A flat area over the blocks, so that RRE and Hextile use their subrectangles.
    for (int y = h / 4; y < h / 2; ++y)
        for (int x = w / 3; x < w / 2; ++x)
            img.at(x, y) = 0x204080;
    return img;
}

IndexedImage IndexedPicture(int w, int h) {
    // Only pixels on every seventh diagonal and in the upper-right region get an index, 1 + (5x +
    // y) mod 12, so 1..12; the rest keep what the constructor gave them. Example: x=3, y=4 lies on
    // a diagonal and gets 1 + 19 mod 12 = 8.
    IndexedImage img(w, h, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x + y) % 7 == 0 || (x > w / 2 && y < h / 3)) img.at(x, y) = uint8_t(1 + (x * 5 + y) % 12);
    return img;
}

// Makes n 16-bit colours whose components move apart as i grows; the uint16_t casts wrap modulo
// 65536. Example: i=2 gives {8198, 59533, 514}.
std::vector<Rgb16> Palette(int n) {
    std::vector<Rgb16> colours;
    for (int i = 0; i < n; ++i)
        colours.push_back({uint16_t(i * 4099), uint16_t(0xFFFF - i * 3001), uint16_t(i * 257)});
    return colours;
}

// Encodes one fuzz_updates input: the 5-byte header from the palette flag, the chunk selector and
// the size, then the messages. bUnicodeClipboard is not part of the encoding and stays false.
void UpdatesSeed(const std::string& name, bool palette, int w, int h, int chunkSelector,
                 const Bytes& messages) {
    fuzzharness::TUpdatesInput in;
    in.bPalette = palette;
    in.iChunkSelector = chunkSelector;
    in.iWidth = w;
    in.iHeight = h;
    in.Messages = Q(messages);
    Write("fuzz_updates", name, fuzzharness::EncodeUpdatesInput(in));
}

void UpdatesSeeds() {
    // For each of these encodings the loop writes one true-colour seed of the full picture and one
    // palette seed of the indexed picture.
    const PixelFormat tc = PixelFormat::viewerTrueColour();
    const int w = 40, h = 30;
    const RgbImage img = Picture(w, h);
    const IndexedImage idx = IndexedPicture(w, h);
    const Rect all{0, 0, w, h};

    struct {
        const char* name;
        int32_t encoding;
    } const encodings[] = {{"raw", kEncodingRaw}, {"rre", kEncodingRre}, {"hextile", kEncodingHextile}};
    // Increments twice per encoding, so the six seeds get the receive-size selectors 0 through 5.
    // The % 8 keeps any further entry inside the header's three bits.
    int chunk = 0;
    for (const auto& e : encodings) {
        UpdateBuilder tcUpdate;
        addEncodedRect(tcUpdate, e.encoding, tc, img, all);
        UpdatesSeed(std::string("valid-tc-") + e.name, false, w, h, chunk++ % 8, tcUpdate.build());

        UpdateBuilder palUpdate;
        addEncodedRect(palUpdate, e.encoding, idx, all);
        // The colour map is sent first, so that indices 1..12 of the indexed picture have colours
        // before the update uses them.
        UpdatesSeed(std::string("valid-pal-") + e.name, true, w, h, chunk++ % 8,
                    concat({setColourMapEntries(0, Palette(16)), palUpdate.build()}));
    }

    // Several encodings in one update, then CopyRect over what they drew, then the other messages.
    {
        // Three rectangles tile the 40 by 30 desktop exactly: Hextile on the left half, RRE on the
        // top right and Raw on the bottom right.
        UpdateBuilder first;
        addEncodedRect(first, kEncodingHextile, tc, img, {0, 0, 20, 30});
        addEncodedRect(first, kEncodingRre, tc, img, {20, 0, 20, 15});
        addEncodedRect(first, kEncodingRaw, tc, img, {20, 15, 20, 15});
        const Bytes second =
            UpdateBuilder().copyRect(5, 5, 20, 10, 0, 0).copyRect(0, 20, 40, 10, 0, 18).build();
        // After the CopyRect update, a Bell and a cut text with a CRLF come before a closing
        // update that holds no rectangles.
        UpdatesSeed("valid-tc-mixed", false, w, h, 6,
                    concat({first.build(), second, bell(), serverCutText("seed clipboard\r\nline two"),
                            UpdateBuilder().build()}));
    }
    {
        // A 17 by 17 Hextile rectangle spans partial tiles in both directions; RRE covers the
        // remaining 23 columns.
        UpdateBuilder first;
        addEncodedRect(first, kEncodingHextile, idx, {0, 0, 17, 17});
        addEncodedRect(first, kEncodingRre, idx, {17, 0, 23, 30});
        const Bytes second = UpdateBuilder().copyRect(0, 17, 17, 13, 0, 0).build();
        // The second SetColourMapEntries replaces entries 8..15 between the two updates. The cut
        // text holds bytes above 0x7F.
        UpdatesSeed("valid-pal-mixed", true, w, h, 2,
                    concat({setColourMapEntries(0, Palette(8)), first.build(),
                            setColourMapEntries(8, Palette(8)), second, bell(), serverCutText("\xE9t\xE9")}));
    }

    // Edges: rectangles partly and wholly outside, Hextile subrectangles beyond their tile, CopyRect
    // from outside, colour maps past the table, an unknown encoding and an unknown message type.
    {
        // The first tile's subrectangles start inside the tile but reach past its 16 by 16 edge.
        // The raw tile carries 16 by 14 pixels, and the last tile has subencoding 0.
        HextileTiles tiles;
        tiles.tile(packPixel(tc, 0x102030), packPixel(tc, 0xFFFFFF),
                   {{12, 12, 16, 16, {}}, {0, 15, 16, 16, {}}});
        tiles.custom(kHextileRaw, packPixels(tc, img, {0, 0, 16, 14}));
        tiles.custom(0);
        // The Raw rectangle overhangs the 40 by 30 desktop by 5 on each side, the RRE subrectangle
        // reaches 100 by 100, the Hextile one ends at x=48, and the last rectangle lies wholly
        // outside with its full 4·4·4 bytes present.
        const Bytes update =
            UpdateBuilder()
                .raw(35, 25, 10, 10, packPixels(tc, Picture(10, 10), {0, 0, 10, 10}))
                .rre(30, 20, 20, 20, packPixel(tc, 0xFF0000), {{packPixel(tc, 0x0000FF), 5, 5, 100, 100}})
                .hextile(8, 16, 40, 14, tiles.bytes())
                .copyRect(0, 0, 20, 20, 30, 25)
                .any(500, 500, 4, 4, kEncodingRaw, Bytes(64, 0x7F))
                .build();
        UpdatesSeed("valid-tc-outside", false, w, h, 4, update);
    }
    // The colour maps start at 500 and at 0xFFFF, past the table. The four one-byte pixels 0, 1,
    // 12 and 255 follow as a Raw rectangle. As a "valid-" seed the replay test expects all of it
    // to be consumed.
    UpdatesSeed("valid-pal-colour-map-overflow", true, 16, 16, 1,
                concat({setColourMapEntries(500, Palette(40)), setColourMapEntries(0xFFFF, Palette(2)),
                        UpdateBuilder().raw(0, 0, 4, 1, {0, 1, 12, 255}).build()}));
    // Encoding 1000 with no data is followed by a CopyRect whose four source bytes are all zero.
    UpdatesSeed(
        "valid-tc-unknown-encoding", false, 8, 8, 3,
        UpdateBuilder().any(0, 0, 8, 8, 1000, {}).any(1, 1, 2, 2, kEncodingCopyRect, {0, 0, 0, 0}).build());
    // After a Bell comes a message of type 4, which the engine must refuse.
    UpdatesSeed("reject-unknown-message", false, 8, 8, 0, concat({bell(), Bytes{4, 0, 0, 0}}));
    // A Raw rectangle of 65535 by 65535 is announced on a 300 by 300 desktop, with no pixels sent.
    UpdatesSeed("reject-raw-65535-announced", false, 300, 300, 7,
                UpdateBuilder().any(0, 0, 65535, 65535, kEncodingRaw, {}).build());
    // An RRE rectangle announces 0xFFFFFFFF subrectangles after its one-byte background.
    UpdatesSeed("reject-rre-count-2^32-1", true, 50, 50, 5,
                UpdateBuilder().rre(0, 0, 50, 50, {9}, {}, 0xFFFFFFFFu).build());
    // The cut text announces 0xFFFFFFFF bytes, but only "only this" follows.
    UpdatesSeed("reject-cut-text-2^32-1", false, 8, 8, 5, serverCutText("only this", 0xFFFFFFFFu));
}

// The pseudo-rectangles: pointer shapes, desktop sizes and names, sound and out of bounds.
void PseudoEncodingSeeds() {
    // 3·2·4 = 24 bytes: a 3 by 2 cursor at four bytes a pixel, with one mask flag per pixel.
    const Bytes cursorPixels(3 * 2 * 4, 0x80);
    const Bytes shape = cursorBody(cursorPixels, 3, {true, false, true, false, true, false});
    // The first update sends a cursor, an empty 0 by 0 cursor and a resize to 30 by 12. The raw
    // pixel at (29, 11) is inside only after that resize. The second update sends two 15 by 12
    // screens side by side, a screen list that is empty, and a name with UTF-8 bytes.
    UpdatesSeed("valid-tc-cursor-resize-name", false, 20, 10, 2,
                concat({UpdateBuilder()
                            .any(1, 1, 3, 2, kEncodingCursor, shape)
                            .any(0, 0, 0, 0, kEncodingCursor, {})
                            .any(0, 0, 30, 12, kEncodingDesktopSize, {})
                            .raw(29, 11, 1, 1, {1, 2, 3, 0})
                            .build(),
                        UpdateBuilder()
                            .any(0, 0, 30, 12, kEncodingExtendedDesktopSize,
                                 extendedDesktopSizeBody({{1, 0, 0, 15, 12, 0}, {2, 15, 0, 15, 12, 0}}))
                            .any(1, 3, 8, 8, kEncodingExtendedDesktopSize, extendedDesktopSizeBody({}))
                            .any(0, 0, 0, 0, kEncodingDesktopName, desktopNameBody("seed \xE2\x82\xAC"))
                            .build()}));
    // The palette-mode cursor is 9 by 1 with one index byte per pixel. The resize to 8 by 24 makes
    // row 23, which the Raw rectangle then draws, part of the desktop.
    UpdatesSeed(
        "valid-pal-cursor-resize", true, 16, 16, 3,
        concat({setColourMapEntries(0, Palette(4)),
                UpdateBuilder()
                    .any(0, 0, 9, 1, kEncodingCursor, cursorBody(Bytes(9, 3), 9, std::vector<bool>(9, true)))
                    .any(0, 0, 8, 24, kEncodingDesktopSize, {})
                    .raw(0, 23, 2, 1, {1, 2})
                    .build()}));
    // The width is 257 and the body is sized for it: 257·4 pixel bytes plus ceil(257/8) = 33 mask
    // bytes, 1061 in all.
    UpdatesSeed("reject-cursor-257", false, 8, 8, 1,
                UpdateBuilder().any(0, 0, 257, 1, kEncodingCursor, Bytes(257 * 4 + 33, 0)).build());
    // A DesktopSize with a width of 0.
    UpdatesSeed("reject-desktop-size-0", false, 8, 8, 4,
                UpdateBuilder().any(0, 0, 0, 8, kEncodingDesktopSize, {}).build());
    // An ExtendedDesktopSize of 65535 by 65535 with no screens.
    UpdatesSeed("reject-desktop-size-65535", false, 8, 8, 6,
                UpdateBuilder()
                    .any(0, 0, 65535, 65535, kEncodingExtendedDesktopSize, extendedDesktopSizeBody({}))
                    .build());
    // The name announces 0xFFFFFFFF bytes, but only "x" follows.
    UpdatesSeed(
        "reject-desktop-name-2^32-1", false, 8, 8, 0,
        UpdateBuilder().any(0, 0, 0, 0, kEncodingDesktopName, desktopNameBody("x", 0xFFFFFFFFu)).build());
}

// Continuous updates and fences: the answer to the offer, fences of either kind between updates, a
// pixel format switch's pause, and a payload past the limit.
void ContinuousUpdatesSeeds() {
    // Each raw update here is a single 4-byte true-colour pixel.
    const Bytes pixel = {1, 2, 3, 0};
    // The fences cover a request with block-before, block-before alone, and every flag bit with a
    // 64-byte payload. Because this is a "valid-" seed, 64 bytes must be accepted, while the next
    // seed's 65 must be refused.
    UpdatesSeed("valid-tc-continuous-fences", false, 20, 10, 3,
                concat({endOfContinuousUpdates(), fence(kFenceRequest | kFenceBlockBefore, {1, 2, 3}),
                        UpdateBuilder().raw(0, 0, 1, 1, pixel).build(),
                        fence(kFenceBlockBefore, {'V', 'R', 'T', 'T', 0, 0, 0, 1}),
                        fence(0xFFFFFFFFu, Bytes(64, 9)), UpdateBuilder().raw(19, 9, 1, 1, pixel).build(),
                        endOfContinuousUpdates(), endOfContinuousUpdates()}));
    // The same fence request as above but with a payload one byte longer, 65.
    UpdatesSeed("reject-fence-payload-65", false, 8, 8, 2,
                concat({endOfContinuousUpdates(), fence(kFenceRequest, Bytes(65, 0))}));
    // The fence announces 255 payload bytes but carries one.
    UpdatesSeed("reject-fence-payload-255-announced", false, 8, 8, 5, fence(kFenceRequest, {1}, 255));
}

// ---- compressed rectangles -----------------------------------------------------------------------

// The records of fuzz_zrle and fuzz_tight (FuzzHarness.h).
class Records {
  public:
    // Writes one rectangle record: 0x40 sets bit 6 so the harness sends the data untouched, and
    // 0x00 lets it compress them. Then come x, y, w and h, and the data with a u16 length before
    // it.
    Records& rect(Rect r, const Bytes& data, bool asTheyStand = false) {
        w_.u8(asTheyStand ? 0x40 : 0x00)
            .u16(uint16_t(r.x))
            .u16(uint16_t(r.y))
            .u16(uint16_t(r.w))
            .u16(uint16_t(r.h));
        w_.u16(uint16_t(data.size())).bytes(data);
        return *this;
    }
    // 0x80 ends the update plainly; 0x81 sets bit 0, so the harness ends it with a LastRect under
    // a count of 65535.
    Records& endUpdate(bool lastRect = false) {
        w_.u8(lastRect ? 0x81 : 0x80);
        return *this;
    }
    const Bytes& data() const { return w_.data(); }

  private:
    // Collects the records in the order the calls were made.
    Writer w_;
};

// Messages holds the records and not server messages. EncodeUpdatesInput only puts the header
// before them, and the target's parser turns the records into messages.
void CompressedSeed(const char* target, const std::string& name, bool palette, int w, int h, int chunk,
                    const Records& records) {
    fuzzharness::TUpdatesInput in;
    in.bPalette = palette;
    in.iChunkSelector = chunk;
    in.iWidth = w;
    in.iHeight = h;
    in.Messages = Q(records.data());
    Write(target, name, fuzzharness::EncodeUpdatesInput(in));
}

void ZrleSeeds() {
    const PixelFormat tc = PixelFormat::viewerTrueColour();
    const int w = 80, h = 70; // two tiles each way, the second partial
    const RgbImage img = Picture(w, h);
    const IndexedImage idx = IndexedPicture(w, h);
    // One flat colour, which the Solid tile kind requires.
    const RgbImage solid(w, h, 0x336699);
    const Rect all{0, 0, w, h}, part{10, 5, 30, 20};
    // The palette subencodings need few colours: the indexed picture's, in true colour.
    RgbImage few(w, h);
    // Turns index i into the grey i·0x111111, so the palette tile kinds see few distinct colours.
    // Example: index 12 becomes 0xCCCCCC.
    for (size_t i = 0; i < few.pixels.size(); ++i)
        few.pixels[i] = idx.pixels[i] * 0x111111u;
    Records tcRecords, palRecords;
    // Each tile kind gets the whole desktop and a part that does not line up with the tiles, in an
    // update of its own, so each mode's seed holds five updates.
    for (ZrleTile tile :
         {ZrleTile::Auto, ZrleTile::Raw, ZrleTile::PackedPalette, ZrleTile::PlainRle, ZrleTile::PaletteRle}) {
        const RgbImage& pic = tile == ZrleTile::PackedPalette || tile == ZrleTile::PaletteRle ? few : img;
        tcRecords.rect(all, zrleTiles(tc, pic, all, tile))
            .rect(part, zrleTiles(tc, pic, part, tile))
            .endUpdate();
        palRecords.rect(all, zrleTiles(idx, all, tile)).rect(part, zrleTiles(idx, part, tile)).endUpdate();
    }
    // The Solid update on the flat image is the only one ending in a LastRect.
    tcRecords.rect(all, zrleTiles(tc, solid, all, ZrleTile::Solid)).endUpdate(true);
    CompressedSeed("fuzz_zrle", "valid-tc-every-tile", false, w, h, 3, tcRecords);
    CompressedSeed("fuzz_zrle", "valid-pal-every-tile", true, w, h, 5, palRecords);
    // Bit 6 is set, so these bytes reach the engine's zlib stream as they stand and are not
    // compressed by the harness.
    CompressedSeed("fuzz_zrle", "reject-corrupt-stream", false, 8, 8, 1,
                   Records().rect({0, 0, 8, 8}, {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}, true).endUpdate());
    // This record has no bit 6, so the harness compresses the tile bytes validly and the ZRLE
    // decoder, not zlib, meets what they hold.
    CompressedSeed("fuzz_zrle", "reject-run-past-its-tile", false, 8, 8, 2,
                   Records().rect({0, 0, 8, 8}, {128, 1, 2, 3, 255, 255, 0}).endUpdate());
    // Palette mode with a tile header byte followed by sixteen 0xFF bytes.
    CompressedSeed("fuzz_zrle", "reject-palette-index", true, 8, 8, 4,
                   Records().rect({0, 0, 8, 8}, concat({Bytes{3, 1, 2, 3}, Bytes(16, 0xFF)})).endUpdate());
}

// Tight records: control byte, filter header, pixel data.
Bytes TightData(uint8_t control, const Bytes& header, const Bytes& pixels) {
    // Builds the basic-compression record: the control byte, the header's length in one byte, the
    // header, then the pixels, which the harness compresses when they come to 12 bytes or more.
    return concat({Bytes{control, uint8_t(header.size())}, header, pixels});
}

// Writes three bytes a pixel, red, green and blue, row by row over r. Example: the 13 by 9 part
// gives 351 bytes.
Bytes RgbOf(const RgbImage& img, Rect r) {
    Bytes out;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            out.insert(out.end(),
                       {uint8_t(img.at(x, y) >> 16), uint8_t(img.at(x, y) >> 8), uint8_t(img.at(x, y))});
    return out;
}

// Writes one index byte a pixel, row by row over r, for the palette-mode Tight records.
Bytes IndicesOf(const IndexedImage& img, Rect r) {
    Bytes out;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            out.push_back(img.at(x, y));
    return out;
}

void TightSeeds() {
    const PixelFormat tc = PixelFormat::viewerTrueColour();
    const int w = 40, h = 30;
    const RgbImage img = Picture(w, h);
    const IndexedImage idx = IndexedPicture(w, h);
    const Rect all{0, 0, w, h}, part{3, 4, 13, 9}, tiny{0, 0, 2, 1};
    // Two colours, one bit a pixel, rows padded to whole bytes (13 pixels: 2 bytes a row).
    const Bytes twoColourHeader{1, 1, 0xFF, 0, 0, 0, 0xFF, 0};
    // Two bytes a row for the 9 rows of part, 18 bytes in all.
    const Bytes bits(size_t(2 * part.h), 0xA5);
    // Produces a complete Tight JPEG rectangle, which the record then carries as it stands after
    // its control byte.
    TightEncoder jpeg;
    Records tcRecords;
    tcRecords
        .rect(all, {0x80, 0x12, 0x34, 0x56})                // fill
        .rect(all, TightData(0x00, {}, RgbOf(img, all)))    // copy, stream 0
        .rect(part, TightData(0x70, {0}, RgbOf(img, part))) // copy, explicit, stream 3
        .rect(tiny, TightData(0x00, {}, RgbOf(img, tiny)))  // short: uncompressed
        .endUpdate()
        .rect(part, TightData(0x50, twoColourHeader, bits))                       // palette of 2, stream 1
        .rect(all, TightData(0x60, {2}, Bytes(size_t(w * h * 3), 3)))             // gradient, stream 2
        .rect(part, TightData(0x03, {}, RgbOf(img, part)))                        // streams 0 and 1 reset
        .rect(part, jpeg.encode(tc, img, part, {TightKind::Jpeg, -1, false, 60})) // JPEG
        .endUpdate(true);
    // Selector 6 cuts the second pass into small receives, so the compressed streams are also read
    // across cuts.
    CompressedSeed("fuzz_tight", "valid-tc-every-kind", false, w, h, 6, tcRecords);

    Records palRecords;
    // The five-colour header, with one index per pixel cycling 0..4 over all 1200 pixels.
    Bytes fivePalette{1, 4, 1, 2, 3, 4, 5};
    Bytes fiveIndices;
    for (int i = 0; i < all.w * all.h; ++i)
        fiveIndices.push_back(uint8_t(i % 5));
    // In palette mode a fill carries a single index byte.
    palRecords.rect(all, {0x80, 7})
        .rect(all, TightData(0x00, {}, IndicesOf(idx, all)))
        .rect(all, TightData(0x40, fivePalette, fiveIndices))
        .endUpdate()
        .rect(part, TightData(0x51, {1, 1, 9, 10}, bits))
        .endUpdate();
    CompressedSeed("fuzz_tight", "valid-pal-every-kind", true, w, h, 2, palRecords);

    // A true-colour JPEG rectangle of part's 13 by 9 size, sent to an engine in palette mode.
    CompressedSeed("fuzz_tight", "reject-jpeg-in-palette-mode", true, 16, 16, 3,
                   Records()
                       .rect({0, 0, 13, 9}, jpeg.encode(tc, img, part, {TightKind::Jpeg, -1, false, 60}))
                       .endUpdate());
    // A 2 by 2 rectangle whose last index is 5.
    CompressedSeed("fuzz_tight", "reject-palette-index", false, 8, 8, 1,
                   Records()
                       .rect({0, 0, 2, 2}, TightData(0x40, {1, 2, 1, 1, 1, 2, 2, 2, 3, 3, 3}, {0, 1, 2, 5}))
                       .endUpdate());
    // Control 0x00 with a length of 6 frames these bytes as the stream data. Bit 6 keeps the
    // harness from compressing them.
    CompressedSeed(
        "fuzz_tight", "reject-corrupt-stream", false, 8, 8, 4,
        Records().rect({0, 0, 8, 8}, {0x00, 6, 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}, true).endUpdate());
}

// ---- settings ------------------------------------------------------------------------------------

QByteArray Encoded(const QString& text, QStringConverter::Encoding encoding, QByteArrayView mark) {
    // Encodes the text without a byte order mark and puts the given mark before it, so each seed
    // carries exactly the mark chosen here.
    QStringEncoder encoder(encoding);
    return mark.toByteArray() + QByteArray(encoder.encode(text));
}

void SettingsSeeds() {
    // Both sections of a typical file, each ending with a blank line, and three recent hosts, one
    // of them an IPv6 address in brackets.
    const QString typical = QStringLiteral("[VNCClient]\nTargetFPS=25\nCursor=2\nEncCopyRect=1\nEncRRE=0\n"
                                           "EncHextile=1\nTrueColor=0\nSharedClipboard=1\n\n"
                                           "[RecentHosts]\nCount=3\nPort0=5900\nHost0=localhost\n"
                                           "Port1=5901\nHost1=10.0.0.7\nPort2=5999\nHost2=[::1]\n\n");
    const QByteArray utf8Mark("\xEF\xBB\xBF");
    Write("fuzz_settings", "valid-utf8-bom", Encoded(typical, QStringConverter::Utf8, utf8Mark));
    Write("fuzz_settings", "valid-utf8-no-bom", typical.toUtf8());
    Write("fuzz_settings", "valid-utf16le", Encoded(typical, QStringConverter::Utf16LE, "\xFF\xFE"));
    Write("fuzz_settings", "valid-utf16be", Encoded(typical, QStringConverter::Utf16BE, "\xFE\xFF"));
    // Covers CRLF and a lone CR, spaces around names, a lower-case section name, $ and 0x numbers,
    // a word and a sign as values, a line that is not a key, and a second [VNCClient] section. It
    // also has an unrelated section whose value holds an '='.
    Write("fuzz_settings", "valid-hand-edited",
          utf8Mark + QByteArray("; written by hand\r\n  [ vncclient ]  \r\nTargetFPS = $1F\r\ncursor=0x4\r\n"
                                "EncRRE=no\r\nTrueColor=-1\rjunk line\r\n[RecentHosts]\r\nCount=2\r\n"
                                "Host0=  h\xC3\xB6st.example  \r\nHost1=second\r\nPort1=+65535\r\n"
                                "[VNCClient]\r\nTargetFPS=999\r\n[Other]\r\nKey=Value=More\r\n"));
    // Values at the ends of the 32-bit range, an x-prefixed number and a host count of 10001.
    Write("fuzz_settings", "valid-out-of-range",
          QByteArray("[VNCClient]\nTargetFPS=-2147483648\nCursor=2147483647\nEncHextile=x7fffffff\n"
                     "[RecentHosts]\nCount=10001\nHost0=ignored\n"));
    Write("fuzz_settings", "valid-negative-count", QByteArray("[RecentHosts]\nCount=-1\n"));
    // Later options, one with an empty-looking value and JPEGQuality given twice.
    Write("fuzz_settings", "valid-later-choices",
          QByteArray("[VNCClient]\nEncTight=1\nEncZRLE=1\nJPEGQuality=10\nCompressLevel=-1\nRemoteCursor=2\n"
                     "DesktopResize=x\nJPEGQuality=$9\n"));
    // An empty file.
    Write("fuzz_settings", "valid-empty", QByteArray());
    // Bytes that are not valid UTF-8, both in a number and in a host name.
    Write(
        "fuzz_settings", "valid-bad-utf8",
        QByteArray("[VNCClient]\nTargetFPS=1\x80\xFF\n[RecentHosts]\nCount=1\nHost0=\xC0\xAF\xED\xA0\x80\n"));
}

} // namespace

// ---- Extended Clipboard ----------------------------------------------------------------------------

// The records of fuzz_extclip (FuzzHarness.h).
class ClipRecords {
  public:
    // Kind 0. The count is written as one byte, and the harness takes it modulo 17, so a list of
    // 17 or more sizes would not be read in full.
    ClipRecords& caps(uint32_t flags, const std::vector<uint32_t>& sizes) {
        w_.u8(0).u32(flags).u8(uint8_t(sizes.size()));
        for (uint32_t size : sizes)
            w_.u32(size);
        return *this;
    }
    // First byte 1 is Provide, and 5 adds bit 2 so the harness sends the bytes uncompressed.
    ClipRecords& provide(uint32_t flags, const Bytes& inflated, bool asTheyStand = false) {
        w_.u8(asTheyStand ? 5 : 1).u32(flags).u16(uint16_t(inflated.size())).bytes(inflated);
        return *this;
    }
    // First byte 2 is a raw extended body, and 10 adds bit 3, whose u32 replaces the true length
    // field.
    ClipRecords& body(const Bytes& body, std::optional<uint32_t> length = {}) {
        w_.u8(length ? 10 : 2);
        if (length) w_.u32(*length);
        w_.u16(uint16_t(body.size())).bytes(body);
        return *this;
    }
    // Kind 3, a plain ServerCutText of the given bytes.
    ClipRecords& legacy(std::string_view text) {
        w_.u8(3).u16(uint16_t(text.size())).text(text);
        return *this;
    }
    const Bytes& data() const { return w_.data(); }

  private:
    Writer w_;
};

void ExtClipSeeds() {
    // All five action flags at once; each seed adds the formats it needs.
    const uint32_t every = kClipCaps | kClipRequest | kClipPeek | kClipNotify | kClipProvide;
    const uint32_t provideText = kClipProvide | kClipText;
    // Every Extended Clipboard seed uses true colour, selector 2 and a 16 by 8 desktop. Here the
    // records take the place of the messages, as in CompressedSeed.
    auto seed = [](const std::string& name, const ClipRecords& records) {
        fuzzharness::TUpdatesInput in;
        in.iChunkSelector = 2;
        in.iWidth = 16;
        in.iHeight = 8;
        in.Messages = Q(records.data());
        Write("fuzz_extclip", name, fuzzharness::EncodeUpdatesInput(in));
    };
    // Multi-byte UTF-8 sequences of several lengths together with a CRLF.
    const std::string text = "\xD0\x96\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC\r\nline";
    // Caps announce sizes for three formats, the first of them 1 << 20 bytes.
    seed("valid-caps-then-provide",
         ClipRecords()
             .caps(every | kClipText | kClipRtf | kClipHtml, {1u << 20, 4096, 4096})
             .provide(provideText, clipTextRecord(text)));
    seed("valid-every-action",
         ClipRecords()
             .caps(every | kClipText, {100})
             .body(clipFlagsBody(kClipNotify | kClipText))
             .body(clipFlagsBody(kClipRequest | kClipText))
             .body(clipFlagsBody(kClipPeek))
             .provide(provideText | kClipHtml, concat({clipTextRecord("t"), clipTextRecord("<p>")})));
    seed("valid-legacy-beside-extended", ClipRecords().caps(every | kClipText, {100}).legacy("caf\xE9"));
    // The text record claims (10u << 20) + 1 = 10485761 bytes.
    seed("reject-provide-beyond-the-limit", ClipRecords()
                                                .caps(every | kClipText, {100})
                                                .provide(provideText, clipTextRecord("x", (10u << 20) + 1)));
    seed("reject-corrupt-stream",
         ClipRecords().caps(every | kClipText, {100}).provide(provideText, {0x78, 0x9C, 0xFF, 0xFF}, true));
    // The record announces 4000 bytes but holds only "short".
    seed("reject-size-beyond-the-data",
         ClipRecords().caps(every | kClipText, {100}).provide(provideText, clipTextRecord("short", 4000)));
    // A Provide with no Caps sent before it.
    seed("reject-provide-before-caps", ClipRecords().provide(provideText, clipTextRecord("early")));
    // uint32_t(-(1 << 20)) is 0xFFF00000, sent in place of the body's true length.
    seed("reject-length-beyond-the-message",
         ClipRecords().caps(every | kClipText, {100}).body(clipFlagsBody(provideText), uint32_t(-(1 << 20))));
}

// ---- VeNCrypt: what follows the choice of type 19 ----------------------------------------------------

void VeNCryptSeeds() {
    // The bytes follow the prologue that the harness adds, so each seed starts at the server's
    // VeNCrypt version.
    auto seed = [](const std::string& name, std::initializer_list<std::span<const uint8_t>> parts) {
        Write("fuzz_vencrypt", name, Q(concat(parts)));
    };
    const Bytes ok = {0};
    const Bytes accepted = {1};
    // A TLS alert (handshake failure) and the start of a ServerHello cut short.
    const Bytes alert = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
    const Bytes helloCut = {0x16, 0x03, 0x03, 0x00, 0x40, 0x02, 0x00, 0x00, 0x3c, 0x03, 0x03};
    // Version 0.1.
    seed("reject-version-0-1", {veNCryptVersion(0, 1)});
    // After the server's version, a reply of 1 refuses it.
    seed("reject-version-refused", {veNCryptVersion(), Bytes{1}});
    seed("reject-no-subtypes", {veNCryptVersion(), ok, veNCryptSubtypes({})});
    seed("reject-plain-in-clear", {veNCryptVersion(), ok, veNCryptSubtypes({kVeNCryptPlain})});
    seed("reject-unknown-subtypes", {veNCryptVersion(), ok, veNCryptSubtypes({0, 19, 300})});
    // The count claims 200 subtypes, but the list holds one.
    seed("reject-count-beyond-list", {veNCryptVersion(), ok, veNCryptSubtypes({kVeNCryptTlsVnc}, 200)});
    // A 0 after the list, where the other seeds send 1 for acceptance.
    seed("reject-subtype-refused", {veNCryptVersion(), ok, veNCryptSubtypes({kVeNCryptTlsVnc}), Bytes{0}});
    // The subtype is accepted, then the input ends before any TLS bytes.
    seed("reject-tls-closed", {veNCryptVersion(), ok, veNCryptSubtypes({kVeNCryptTlsNone}), accepted});
    seed("reject-tls-alert", {veNCryptVersion(), ok, veNCryptSubtypes({kVeNCryptX509Vnc}), accepted, alert});
    seed("reject-tls-hello-cut",
         {veNCryptVersion(), ok, veNCryptSubtypes({kVeNCryptTlsPlain, kVeNCryptX509Plain}), accepted,
          helloCut});
}

// Takes exactly one argument, the corpus folder, and fails with status 2 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // fromLocal8Bit reads the path in the system's local encoding.
    gRoot = QString::fromLocal8Bit(argv[1]);
    // Each call writes only its own targets' folders, so the order of the calls changes no file.
    HandshakeSeeds();
    VeNCryptSeeds();
    UpdatesSeeds();
    PseudoEncodingSeeds();
    ContinuousUpdatesSeeds();
    ZrleSeeds();
    TightSeeds();
    ExtClipSeeds();
    SettingsSeeds();
    return 0;
}
