/*
 * Runs the VNC engine on bytes replayed from memory and returns the first broken rule as text, or
 * an empty string when every rule holds. The handshake, updates, compressed-rectangle and
 * extended-clipboard checks put a server byte stream together, usually a fixed handshake followed
 * by fuzz-derived messages. Each check runs that stream once with whole receives and again with
 * receives cut to a small size, then requires the two outcomes to match. The settings check
 * round-trips the INI parser, writes the input to a file, reads options and recent hosts from it,
 * writes both back and reads them again. AbortOnProblem turns any non-empty result into a process
 * abort.
 */
#include "tests/fuzz/FuzzHarness.h"

#include "engine/ConnectionQuestions.h"
#include "settings/IniFile.h"
#include "settings/RecentHosts.h"
#include "settings/RegSettings.h"
#include "tests/engine/RecordingListener.h"
#include "tests/fakeserver/RfbClipboard.h"
#include "tests/fakeserver/RfbCompressedEncode.h"
#include "tests/fakeserver/RfbWire.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

#include <memory>

namespace fuzzharness {

namespace {

// Copies the fake server's byte vector into a QByteArray of the same length, so hand-built
// messages can be handed to the memory backend.
QByteArray ToQByteArray(const fakerfb::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Every later connect of vnc reads from a fresh TMemorySocketBackend over the same input, handing
// out at most maxChunk bytes per receive. The whole-input passes here use 0. The lambda captures
// input and maxChunk by value, so the factory does not depend on the caller's buffer staying
// alive.
void FeedFromMemory(TVNCProto& vnc, const QByteArray& input, qsizetype maxChunk) {
    vnc.Transport().SetBackendFactory(
        [input, maxChunk] { return std::make_unique<TMemorySocketBackend>(input, maxChunk); });
    vnc.SetHost(QStringLiteral("fuzz"));
    vnc.SetPort(1);
}

// Answers every password question with the fuzz password, and counts the questions. A certificate
// cannot come out of bytes replayed from memory; one that did would be refused.
class TFuzzQuestions : public TConnectionQuestions {
  public:
    // Holds a reference to the caller's counter, so the object must not outlive it;
    // ConnectFromBytes points it at the outcome it is filling.
    explicit TFuzzQuestions(int& requests) : iRequests(requests) {}
    std::optional<QString> AskPassword() override {
        ++iRequests;
        return kFuzzPassword;
    }
    // The user name is left as given, and the password is filled only when empty. That goes
    // through AskPassword, so it counts as a request. Credentials are always accepted.
    bool AskCredentials(QString&, QString& password) override {
        if (password.isEmpty()) password = *AskPassword();
        return true;
    }
    bool AcceptCertificate(const TTlsCertificateInfo&) override { return false; }

  private:
    int& iRequests;
};

// The receive size of the second pass of fuzz_handshake: one byte at a time cuts the server's bytes
// at every possible place.
constexpr qsizetype kHandshakeChunk = 1;

// Text returned when the whole-input pass and the cut pass disagree on the named part of their
// outcome.
QString Mismatch(const char* what) {
    return QStringLiteral("the two passes differ in %1").arg(QLatin1String(what));
}

// A colour the engine wrote has alpha 255; a pixel or entry nothing wrote is 0.
bool IsEngineColour(quint32 colour) {
    // Example: 0xFF102030 passes and 0x7F102030 fails. Zero is accepted because an untouched pixel
    // or colour-map entry stays 0.
    return colour == 0 || (colour >> 24) == 0xFF;
}

} // namespace

// ---- handshake -----------------------------------------------------------------------------------

THandshakeOutcome ConnectFromBytes(TVNCProto& vnc, const QByteArray& input, qsizetype maxChunk) {
    THandshakeOutcome out;
    FeedFromMemory(vnc, input, maxChunk);
    // The questions object lives on this stack frame, so it is detached with SetQuestions(nullptr)
    // before returning. The password is cleared so that any password has to come from AskPassword
    // and gets counted.
    TFuzzQuestions questions(out.iPasswordRequests);
    vnc.SetQuestions(&questions);
    vnc.SetPassword(QString());

    out.bConnected = vnc.Connect(QString(), -1);
    out.sLastError = vnc.LastError();
    out.sFailureDetail = vnc.FailureDetail();
    out.sDesktopName = vnc.DesktopName();
    out.iWidth = vnc.Width();
    out.iHeight = vnc.Height();
    out.iBitsPerPixel = vnc.BitsPerPixel();
    out.bTrueColor = vnc.TrueColor();
    out.Version = vnc.ProtocolVersion();
    out.iBytesReceived = vnc.BytesReceived();
    // SetEncodings is only tried after a successful connect. The flag records both that the send
    // succeeded and that the engine still reports itself connected afterwards.
    if (out.bConnected) out.bConnectedAfterEncodings = vnc.SetEncodings() && vnc.Connected();

    // Disconnect comes before the questions are detached, so the engine is left ready for the next
    // pass on the same object.
    vnc.Disconnect();
    vnc.SetQuestions(nullptr);
    return out;
}

// The first pass uses whole receives (maxChunk 0), and the size, password-count and text-length
// rules are checked on it. If outcome is given, it receives that pass even when a rule fails.
// Example: a connected run reporting 0 x 600 fails on the first rule.
QString CheckHandshakeInput(TVNCProto& vnc, const QByteArray& input, THandshakeOutcome* outcome) {
    const THandshakeOutcome whole = ConnectFromBytes(vnc, input, 0);
    if (outcome) *outcome = whole;
    if (whole.bConnected) {
        if (whole.iWidth < 1 || whole.iWidth > TVNCProto::MaxFrameBufferSide || whole.iHeight < 1 ||
            whole.iHeight > TVNCProto::MaxFrameBufferSide)
            return QStringLiteral("connected with a desktop of %1 x %2").arg(whole.iWidth).arg(whole.iHeight);
        // Read after ConnectFromBytes has disconnected, so this relies on the framebuffer image
        // keeping its size across Disconnect.
        if (vnc.FrameBuffer().Image().width() != whole.iWidth ||
            vnc.FrameBuffer().Image().height() != whole.iHeight)
            return QStringLiteral("the framebuffer does not have the desktop's size");
    }
    // The fuzz password is always supplied, so a second request means the engine asked again
    // during one connect.
    if (whole.iPasswordRequests > 1) return QStringLiteral("the password was asked for more than once");
    if (whole.sLastError.size() > qsizetype(TVNCProto::MaxServerTextLength) ||
        whole.sDesktopName.size() > qsizetype(TVNCProto::MaxServerTextLength))
        return QStringLiteral("a server text longer than the limit was taken");

    // The same engine object again, with the bytes cut into the smallest receives.
    const THandshakeOutcome cut = ConnectFromBytes(vnc, input, kHandshakeChunk);
    // Uses THandshakeOutcome's operator==, so the second pass must agree on every field it
    // compares, including BytesReceived.
    if (!(cut == whole)) return Mismatch("their handshake outcome");
    return {};
}

QByteArray VeNCryptPrologue() {
    // An RFB 3.8 greeting, then a security-type list with a count of 1 and a single type byte. The
    // fuzz bytes continue the server's stream right after this list.
    return QByteArrayLiteral("RFB 003.008\n\x01\x13");
}

// The prologue is prepended so the fuzz bytes stand where the server's stream goes on after the
// offered type.
QString CheckVeNCryptInput(TVNCProto& vnc, const QByteArray& input, THandshakeOutcome* outcome) {
    const QString problem = CheckHandshakeInput(vnc, VeNCryptPrologue() + input, outcome);
    if (!problem.isEmpty()) return problem;
    // No TLS session can come out of bytes replayed from memory: every input must be refused.
    if (outcome && outcome->bConnected) return QStringLiteral("connected without a TLS session");
    return {};
}

// ---- updates -------------------------------------------------------------------------------------

std::optional<TUpdatesInput> ParseUpdatesInput(const QByteArray& input) {
    // Inputs shorter than the header give nullopt, and the Check functions treat that as nothing
    // to check and return an empty string.
    if (size_t(input.size()) < kUpdatesHeaderSize) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(input.constData());
    TUpdatesInput in;
    // Header layout: byte 0 holds the palette flag in bit 0 and the chunk selector in bits 1-3,
    // and its other bits are ignored. Bytes 1-2 and 3-4 are big-endian width and height, reduced
    // modulo kMaxSide plus one, so each side falls in 1..kMaxSide. Example: bytes 0x00 0x09 give
    // width 10 when kMaxSide exceeds 9. bUnicodeClipboard is not part of the header and keeps the
    // struct's default.
    in.bPalette = p[0] & 1;
    in.iChunkSelector = (p[0] >> 1) & 7;
    in.iWidth = 1 + (p[1] << 8 | p[2]) % kMaxSide;
    in.iHeight = 1 + (p[3] << 8 | p[4]) % kMaxSide;
    in.Messages = input.sliced(kUpdatesHeaderSize);
    return in;
}

// Inverse of ParseUpdatesInput for the header fields. Width 10 is written as 0x00 0x09, and a side
// outside 1..kMaxSide wraps into that range. bUnicodeClipboard is not stored, so re-parsing the
// result gives the default.
QByteArray EncodeUpdatesInput(const TUpdatesInput& input) {
    QByteArray out(kUpdatesHeaderSize, '\0');
    out[0] = char((input.bPalette ? 1 : 0) | (input.iChunkSelector & 7) << 1);
    const int w = (input.iWidth - 1) % kMaxSide, h = (input.iHeight - 1) % kMaxSide;
    out[1] = char(w >> 8);
    out[2] = char(w);
    out[3] = char(h >> 8);
    out[4] = char(h);
    return out + input.Messages;
}

qsizetype ChunkSize(int iChunkSelector) {
    // Small sizes cut inside headers and pixels; larger ones inside rectangles and between messages.
    static constexpr qsizetype kSizes[8] = {1, 2, 3, 7, 13, 64, 1000, 65536};
    // The mask keeps any selector inside the eight-entry table.
    return kSizes[iChunkSelector & 7];
}

// Builds an RFB 3.8 server stream: security type None, a successful security result, then a server
// init of the given size with a default PixelFormat and the name "fuzz". The uint16_t casts hold
// because parsed sides never exceed kMaxSide.
QByteArray UpdatesHandshake(int iWidth, int iHeight) {
    using namespace fakerfb;
    return ToQByteArray(
        concat({greeting(3, 8), securityTypes({kSecurityNone}), securityResult(0),
                serverInit(ServerInit{uint16_t(iWidth), uint16_t(iHeight), PixelFormat{}, "fuzz", {}})}));
}

TUpdatesOutcome RunUpdates(TVNCProto& vnc, const TUpdatesInput& input, qsizetype maxChunk) {
    TUpdatesOutcome out;
    FeedFromMemory(vnc, UpdatesHandshake(input.iWidth, input.iHeight) + input.Messages, maxChunk);
    TRecordingListener heard;
    vnc.SetListener(&heard);
    // CopyRect, RRE, Hextile and ContinuousUpdates stay enabled on the engine after return. Only
    // UnicodeClipboard is set back to false, so the next run starts without it unless its own
    // input sets it.
    vnc.Options().CopyRect = true;
    vnc.Options().RRE = true;
    vnc.Options().Hextile = true;
    // So that EndOfContinuousUpdates and Fence are messages the engine takes, not unknown types.
    vnc.Options().ContinuousUpdates = true;
    vnc.Options().UnicodeClipboard = input.bUnicodeClipboard;

    // The engine object is reused across runs, so frames are counted relative to this starting
    // value.
    const qint64 iFramesBefore = vnc.FramesReceived();
    out.bConnected = vnc.Connect(QString(), -1);
    if (out.bConnected) {
        vnc.SetEncodings();
        vnc.SetTrueColor(!input.bPalette);
        vnc.SetPixelFormat();
        bool bIncremental = false;
        // The first request is non-incremental and every later one incremental. The loop ends only
        // when UpdateFrameBuffer returns false, so a run relies on it failing once the replayed
        // bytes run out.
        while (vnc.UpdateFrameBuffer(0, 0, vnc.Width(), vnc.Height(), bIncremental)) {
            ++out.iSuccessfulUpdates;
            bIncremental = true;
        }
    }
    // Every value is collected before Disconnect, so the comparisons see the state the messages
    // left.
    out.Frame = vnc.FrameBuffer().Image();
    out.DesktopSize = QSize(vnc.Width(), vnc.Height());
    out.Colours = vnc.FrameBuffer().Colours();
    out.iBytesReceived = vnc.BytesReceived();
    out.iFramesReceived = vnc.FramesReceived() - iFramesBefore;
    out.sCopyBuffer = vnc.CopyBuffer();
    out.iBells = heard.bells;
    out.iClipboardTexts = int(heard.clipboard.size());

    vnc.Disconnect();
    vnc.Options().UnicodeClipboard = false;
    vnc.SetListener(nullptr);
    return out;
}

QString CheckUpdatesInput(TVNCProto& first, TVNCProto& second, const QByteArray& bytes,
                          TUpdatesOutcome* outcome) {
    const std::optional<TUpdatesInput> input = ParseUpdatesInput(bytes);
    if (!input) return {};
    return CheckUpdates(first, second, *input, outcome);
}

// The first engine gets whole receives and must keep several rules on that pass. The frame must
// match the desktop size, the desktop size must be accepted, and every colour-map entry and pixel
// must be 0 or have full alpha. The second engine then replays the same input in chunks picked by
// the selector, and each recorded field must match.
QString CheckUpdates(TVNCProto& first, TVNCProto& second, const TUpdatesInput& input,
                     TUpdatesOutcome* outcome) {
    const TUpdatesOutcome whole = RunUpdates(first, input, 0);
    if (outcome) *outcome = whole;
    if (whole.bConnected && whole.Frame.size() != whole.DesktopSize)
        return QStringLiteral("the framebuffer does not have the desktop's size");
    if (whole.bConnected &&
        !TVNCProto::IsAcceptedDesktopSize(whole.DesktopSize.width(), whole.DesktopSize.height()))
        return QStringLiteral("the desktop changed to %1 x %2")
            .arg(whole.DesktopSize.width())
            .arg(whole.DesktopSize.height());
    for (quint32 colour : whole.Colours)
        if (!IsEngineColour(colour)) return QStringLiteral("a colour-map entry without full alpha");
    for (int y = 0; y < whole.Frame.height(); ++y) {
        // Each row is read as 32-bit pixels so the alpha byte of every pixel can be tested.
        const auto* row = reinterpret_cast<const quint32*>(whole.Frame.constScanLine(y));
        for (int x = 0; x < whole.Frame.width(); ++x)
            if (!IsEngineColour(row[x]))
                return QStringLiteral("pixel (%1, %2) holds %3, which no primitive writes")
                    .arg(x)
                    .arg(y)
                    .arg(row[x], 8, 16, QLatin1Char('0'));
    }

    const TUpdatesOutcome cut = RunUpdates(second, input, ChunkSize(input.iChunkSelector));
    if (cut.bConnected != whole.bConnected) return Mismatch("whether they connected");
    if (cut.Frame != whole.Frame) return Mismatch("the framebuffer");
    if (cut.DesktopSize != whole.DesktopSize) return Mismatch("the desktop size");
    if (cut.Colours != whole.Colours) return Mismatch("the colour map");
    if (cut.iBytesReceived != whole.iBytesReceived) return Mismatch("BytesReceived");
    if (cut.iFramesReceived != whole.iFramesReceived) return Mismatch("FramesReceived");
    if (cut.sCopyBuffer != whole.sCopyBuffer || cut.iClipboardTexts != whole.iClipboardTexts)
        return Mismatch("the clipboard");
    if (cut.iBells != whole.iBells) return Mismatch("the bells");
    // The clipboard limit is checked only after both passes agree, so a mismatch is reported
    // first.
    if (whole.sCopyBuffer.size() > qsizetype(TVNCProto::MaxCutTextLength))
        return QStringLiteral("a clipboard text beyond the limit was taken");
    return {};
}

// ---- compressed rectangles ----------------------------------------------------------------------

namespace {

// Reads the fuzz records without ever failing. Past the end U8 returns 0, so U16 and U32 are
// zero-padded: a lone remaining 0x12 reads as U16 0x1200. Take returns only the bytes left. FBytes
// is a reference, so the array must outlive the reader.
class TRecordReader {
  public:
    explicit TRecordReader(const QByteArray& bytes) : FBytes(bytes) {}
    bool AtEnd() const { return iPos >= FBytes.size(); }
    uint8_t U8() { return AtEnd() ? 0 : uint8_t(FBytes[iPos++]); }
    uint16_t U16() {
        const uint16_t hi = U8();
        return uint16_t(hi << 8 | U8());
    }
    uint32_t U32() {
        const uint32_t hi = U16();
        return hi << 16 | U16();
    }
    fakerfb::Bytes Take(qsizetype n) {
        n = std::min(n, FBytes.size() - iPos);
        const auto* p = reinterpret_cast<const uint8_t*>(FBytes.constData()) + iPos;
        iPos += n;
        return fakerfb::Bytes(p, p + n);
    }

  private:
    const QByteArray& FBytes;
    qsizetype iPos = 0;
};

// The connection's compression state while the records are turned into messages.
class TRecordCompressor {
  public:
    // Writes a 32-bit length and then the data, either raw or run through the single ZRLE zlib
    // stream. That stream keeps its state across every rectangle built by this compressor.
    fakerfb::Bytes ZrleBody(const fakerfb::Bytes& data, bool bAsTheyStand) {
        const fakerfb::Bytes compressed = bAsTheyStand ? data : FZrle.compress(data);
        return fakerfb::Writer().u32(uint32_t(compressed.size())).bytes(compressed).take();
    }

    // Raw data is returned unchanged, and so is any data whose control byte has a high nibble of 8
    // or more. Otherwise each of the low four bits resets its stream, and data[1] counts the
    // header bytes that follow it. Those header bytes are copied, but data[1] itself is not.
    // Example: {0x10, 2, a, b, then 20 bytes} resets nothing, keeps a and b, and compresses the 20
    // bytes on stream 1 behind a compact length. Fewer than 12 pixel bytes are sent uncompressed.
    fakerfb::Bytes TightBody(const fakerfb::Bytes& data, bool bAsTheyStand) {
        if (data.empty()) return {};
        const uint8_t control = data[0];
        if (bAsTheyStand || control >> 4 >= 8) return data;
        for (int i = 0; i < 4; ++i)
            if (control & (1 << i)) FTight[i].reset();
        // Clamped to the data size, so a header count larger than what remains just ends the
        // header at the data's end.
        const size_t headerEnd = std::min(data.size(), size_t(2) + (data.size() > 1 ? data[1] : 0));
        fakerfb::Writer w;
        w.u8(control).bytes({data.data() + std::min<size_t>(2, data.size()), data.data() + headerEnd});
        const fakerfb::Bytes pixels(data.begin() + ptrdiff_t(headerEnd), data.end());
        if (pixels.size() < 12) return w.bytes(pixels).take();
        const fakerfb::Bytes compressed = FTight[control >> 4 & 3].compress(pixels);
        return w.bytes(fakerfb::tightCompactLength(uint32_t(compressed.size()))).bytes(compressed).take();
    }

  private:
    fakerfb::ZlibCompressor FZrle;
    fakerfb::ZlibCompressor FTight[4];
};

} // namespace

// A record byte with bit 7 set ends the current update, and even an empty one is emitted. If bit 0
// is also set, a LastRect rectangle is added and the count is overridden to 0xFFFF. Any other
// record reads x, y, w and h, each taken modulo the side plus 8, then a U16 length and that much
// data. Bit 6 selects raw data. Example: width 100 and x field 250 give x = 250 % 108 = 34. One
// compressor serves every update, so the zlib streams carry on across them.
QByteArray CompressedMessages(TCompressedFamily family, const QByteArray& records, int iWidth, int iHeight) {
    using namespace fakerfb;
    TRecordReader in(records);
    TRecordCompressor compressor;
    Bytes messages;
    UpdateBuilder update;
    bool bPending = false;
    auto endUpdate = [&](bool bLastRect) {
        if (bLastRect) update.any(0, 0, 0, 0, kEncodingLastRect, {}).rectCountOverride(0xFFFF);
        const Bytes message = update.build();
        messages.insert(messages.end(), message.begin(), message.end());
        update = UpdateBuilder();
        bPending = false;
    };
    while (!in.AtEnd()) {
        const uint8_t record = in.U8();
        if (record & 0x80) {
            endUpdate(record & 1);
            continue;
        }
        const uint16_t x = uint16_t(in.U16() % (iWidth + 8)), y = uint16_t(in.U16() % (iHeight + 8));
        const uint16_t w = uint16_t(in.U16() % (iWidth + 8)), h = uint16_t(in.U16() % (iHeight + 8));
        const Bytes data = in.Take(in.U16());
        const bool bAsTheyStand = record & 0x40;
        if (family == TCompressedFamily::Zrle)
            update.any(x, y, w, h, kEncodingZrle, compressor.ZrleBody(data, bAsTheyStand));
        else
            update.any(x, y, w, h, kEncodingTight, compressor.TightBody(data, bAsTheyStand));
        bPending = true;
    }
    // Rectangles left after the last end record are flushed as a final update without LastRect.
    if (bPending) endUpdate(false);
    return ToQByteArray(messages);
}

std::optional<TUpdatesInput> ParseCompressedInput(TCompressedFamily family, const QByteArray& input) {
    std::optional<TUpdatesInput> parsed = ParseUpdatesInput(input);
    if (parsed)
        parsed->Messages = CompressedMessages(family, parsed->Messages, parsed->iWidth, parsed->iHeight);
    return parsed;
}

QString CheckCompressedInput(TVNCProto& whole, TVNCProto& cut, TCompressedFamily family,
                             const QByteArray& input, TUpdatesOutcome* outcome) {
    const std::optional<TUpdatesInput> parsed = ParseCompressedInput(family, input);
    if (!parsed) return {};
    // The header is re-encoded and parsed again by CheckUpdatesInput. That gives the same sides
    // and selector, and bUnicodeClipboard stays at its default.
    return CheckUpdatesInput(whole, cut, EncodeUpdatesInput(*parsed), outcome);
}

// ---- Extended Clipboard ---------------------------------------------------------------------------

QByteArray ExtClipMessages(const QByteArray& records) {
    using namespace fakerfb;
    TRecordReader in(records);
    Writer out;
    while (!in.AtEnd()) {
        // Bit 3 of the op byte means a U32 follows, which is passed to the message builder as its
        // length argument. Bits 0-1 pick the message kind. 0 builds caps with flags and up to 16
        // sizes (U8 % 17), and 1 builds provide, or with bit 2 set, the flags followed by the raw
        // data. 2 sends a raw extended-clipboard body, and 3 sends a plain server cut text.
        const uint8_t op = in.U8();
        const std::optional<uint32_t> length = (op & 8) ? std::optional<uint32_t>(in.U32()) : std::nullopt;
        switch (op & 3) {
        case 0: {
            const uint32_t flags = in.U32();
            std::vector<uint32_t> sizes(in.U8() % 17);
            for (uint32_t& size : sizes)
                size = in.U32();
            out.bytes(extendedClipboard(clipCapsBody(flags, sizes), length));
            break;
        }
        case 1: {
            const uint32_t flags = in.U32();
            const Bytes data = in.Take(in.U16());
            const Bytes body = (op & 4) ? concat({clipFlagsBody(flags), data}) : clipProvideBody(flags, data);
            out.bytes(extendedClipboard(body, length));
            break;
        }
        case 2:
            out.bytes(extendedClipboard(in.Take(in.U16()), length));
            break;
        default:
            out.bytes(serverCutText(in.Take(in.U16()), length));
            break;
        }
    }
    return ToQByteArray(out.take());
}

std::optional<TUpdatesInput> ParseExtClipInput(const QByteArray& input) {
    std::optional<TUpdatesInput> parsed = ParseUpdatesInput(input);
    if (parsed) {
        parsed->Messages = ExtClipMessages(parsed->Messages);
        // Set after parsing because the header has no bit for it; RunUpdates turns on the engine's
        // UnicodeClipboard option from it.
        parsed->bUnicodeClipboard = true;
    }
    return parsed;
}

QString CheckExtClipInput(TVNCProto& whole, TVNCProto& cut, const QByteArray& input,
                          TUpdatesOutcome* outcome) {
    const std::optional<TUpdatesInput> parsed = ParseExtClipInput(input);
    if (!parsed) return {};
    // Calls CheckUpdates directly rather than re-encoding the input, which would lose
    // bUnicodeClipboard.
    return CheckUpdates(whole, cut, *parsed, outcome);
}

// ---- settings ------------------------------------------------------------------------------------

namespace {

// The option values compared before and after the write-and-read round trip; the defaulted ==
// compares every field.
struct TOptions {
    qint32 iTargetFPS, iCursor;
    bool bEncCopyRect, bEncRRE, bEncHextile, bTrueColor, bSharedClipboard;
    bool bEncTight, bEncZRLE;
    qint32 iJPEGQuality, iCompressLevel;
    bool bRemoteCursor, bDesktopResize;
    bool operator==(const TOptions&) const = default;
};

TOptions OptionsOf(const TVNCRegSettings& s) {
    return {s.TargetFPS(),     s.Cursor(),          s.EncCopyRect(),  s.EncRRE(),  s.EncHextile(),
            s.TrueColor(),     s.SharedClipboard(), s.EncTight(),     s.EncZRLE(), s.JPEGQuality(),
            s.CompressLevel(), s.RemoteCursor(),    s.DesktopResize()};
}

bool IsLevel(qint32 level) {
    // The range accepted for JPEG quality and compression level, from -1 to 9 inclusive.
    return level >= -1 && level <= 9;
}

// Copies the hosts in index order, so list comparisons also catch reordering.
QList<THostItem> HostsOf(const TRecentHosts& hosts) {
    QList<THostItem> items;
    for (qint32 i = 0; i < hosts.Count(); ++i)
        items.append(hosts.Get(i));
    return items;
}

QList<THostItem> LoadHosts(const QString& path) {
    TRecentHosts hosts(path);
    hosts.Load();
    return HostsOf(hosts);
}

TOptions ReadOptions(const QString& path) {
    TVNCRegSettings settings(path);
    settings.ReadSettings();
    return OptionsOf(settings);
}

} // namespace

// First checks that the serialised form of a parsed file is a fixed point: parsing it and
// serialising again must give the same bytes. The raw input is then written as the settings file
// and read both as options and as recent hosts. Ranges and the host count are checked, then both
// are written back in turn, and each write must leave the other's data intact.
QString CheckSettingsInput(const QByteArray& input, const QString& folder, TSettingsOutcome* outcome) {
    TIniFile parsed{QString()};
    parsed.Parse(input);
    const QByteArray once = parsed.Serialize();
    TIniFile reparsed{QString()};
    reparsed.Parse(once);
    if (reparsed.Serialize() != once) return QStringLiteral("serialising a parsed file is not stable");

    const QString path = folder + QStringLiteral("/VornVNC.ini");
    {
        QFile file(path);
        // The file is closed at the end of this block, before any reader opens the path.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
            return QStringLiteral("cannot write %1").arg(path);
    }

    TVNCRegSettings settings(path);
    TSettingsOutcome out;
    out.bRead = settings.ReadSettings();
    out.iTargetFPS = settings.TargetFPS();
    out.iCursor = settings.Cursor();
    TRecentHosts hosts(path);
    hosts.Load();
    out.iRecentHosts = hosts.Count();
    // The outcome is filled before the rules are checked, so a caller sees the values read even
    // when a rule fails.
    if (outcome) *outcome = out;
    if (!out.bRead) return QStringLiteral("an existing file was not read: %1").arg(settings.LastFileError());
    if (out.iTargetFPS < 1 || out.iTargetFPS > 50 || out.iCursor < 0 || out.iCursor > 4 ||
        !IsLevel(settings.JPEGQuality()) || !IsLevel(settings.CompressLevel()))
        return QStringLiteral("an option out of its range");
    if (out.iRecentHosts > TRecentHosts::kMaxLoadedCount) return QStringLiteral("too many recent hosts");

    // Write both back; each write must keep the other's section, and a fresh read must see the same.
    const TOptions options = OptionsOf(settings);
    const QList<THostItem> items = HostsOf(hosts);
    // Options are written first, and the hosts must still load unchanged from the file. Then the
    // hosts are saved, and the options and hosts must both still read back unchanged.
    if (!settings.WriteSettings()) return QStringLiteral("writing the options failed");
    if (LoadHosts(path) != items) return QStringLiteral("writing the options changed the recent hosts");
    if (!hosts.Save()) return QStringLiteral("writing the recent hosts failed");
    if (ReadOptions(path) != options) return QStringLiteral("the options did not survive a write and read");
    if (LoadHosts(path) != items) return QStringLiteral("the recent hosts did not survive a write and read");
    return {};
}

// An empty problem means every rule held. Otherwise the text goes to stderr and std::abort ends
// the process abnormally.
void AbortOnProblem(const QString& problem) {
    if (problem.isEmpty()) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", qPrintable(problem));
    std::abort();
}

} // namespace fuzzharness
