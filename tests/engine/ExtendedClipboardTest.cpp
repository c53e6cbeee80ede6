// The Extended Clipboard over a real loopback socket against the scripted server: offered only when
// chosen, the Caps exchange, each message both ways with its exact bytes, sharing off, and the limits a
// hostile Provide runs into. Servers that never send Caps keep the Windows-1252 path.
#include "engine/EncodingTypes.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/RecordingListener.h"
#include "tests/fakeserver/RfbClipboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fakerfb;
using enginetest::TEngineSession;

namespace {

// What this client announces: every action it understands, text only, 10 MiB.
const Bytes kOurCaps = {6,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xF8, // ClientCutText, length -8
                        0x1F, 0,    0, 1,                         // caps|request|peek|notify|provide, text
                        0,    0xA0, 0, 0};                        // 10 MiB
// A TigerVNC-like server: text, RTF and HTML, every action.
const uint32_t kServerActions = kClipCaps | kClipRequest | kClipPeek | kClipNotify | kClipProvide;
constexpr uint32_t kServerTextLimit = 20u << 20;

// "Ж中😀é€" in UTF-8, and the same as the engine's text.
const std::string kUtf8 = "\xD0\x96\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC";
const QString kText = QString::fromUtf8(kUtf8.data(), qsizetype(kUtf8.size()));

// A client message of only a flags word.
Bytes ClientFlags(uint32_t flags) {
    return Writer().u8(6).zeros(3).s32(-4).u32(flags).take();
}

// Records what the engine hands to the system clipboard.
struct TClipboardSession : TEngineSession {
    TRecordingListener heard;
    std::vector<QString>& clipboard = heard.clipboard;
    int& iCapsNotices = heard.clipboardAnnouncements;

    // Connected with the choice on and, when `caps` is given, the server's Caps taken and ours read.
    bool Open(std::optional<Bytes> caps = clipCapsBody(kServerActions | kClipText | kClipRtf | kClipHtml,
                                                       {kServerTextLimit, 1u << 20, 1u << 20})) {
        vnc.Options().UnicodeClipboard = true;
        vnc.SetListener(&heard);
        if (!Connect()) return false;
        if (!caps) return true;
        server.send(extendedClipboard(*caps));
        return CycleOnArrival() && NextClientBytes(kOurCaps.size()) == kOurCaps;
    }

    // Nothing else was sent before this PointerEvent.
    ::testing::AssertionResult NothingMoreSent() {
        if (!vnc.PointerEvent(0, 1, 2)) return ::testing::AssertionFailure() << "not connected";
        const Bytes fence = {5, 0, 0, 1, 0, 2};
        const Bytes sent = NextClientBytes(fence.size());
        if (sent == fence) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the client sent " << sent.size() << " other bytes first";
    }

    // The inflated content of the Provide the client sends next.
    Bytes NextProvide() {
        const Bytes header = NextClientBytes(8);
        if (header.size() != 8 || header[0] != 6) return {};
        const int32_t length =
            int32_t(uint32_t(header[4]) << 24 | header[5] << 16 | header[6] << 8 | header[7]);
        if (length > -4) return {};
        const Bytes body = NextClientBytes(size_t(-int64_t(length)));
        EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), (Bytes{0x10, 0, 0, 1})) << "not a Provide of text";
        return zlibInflate(Bytes(body.begin() + 4, body.end())).value_or(Bytes{});
    }
};

TEST(ExtendedClipboard, IsOfferedOnlyWhenChosen) {
    for (const bool bChosen : {false, true}) {
        SCOPED_TRACE(bChosen);
        TEngineSession s;
        s.vnc.Options().UnicodeClipboard = bChosen;
        ASSERT_TRUE(s.Connect({}, false));
        ASSERT_TRUE(s.vnc.SetEncodings());
        // Raw alone, then the pseudo-encoding when chosen.
        const Bytes expected =
            bChosen ? Bytes{2, 0, 0, 2, 0, 0, 0, 0, 0xC0, 0xA1, 0xE5, 0xCE} : Bytes{2, 0, 0, 1, 0, 0, 0, 0};
        EXPECT_EQ(s.NextClientBytes(expected.size()), expected);
    }
}

TEST(ExtendedClipboard, CapsAreAnsweredWithOursAndSwitchThePath) {
    TClipboardSession s;
    ASSERT_TRUE(s.Open(std::nullopt));
    // Before the Caps the text goes the old way, in Windows-1252.
    s.vnc.SetCopyBuffer(QStringLiteral("é€Ж"));
    EXPECT_EQ(s.NextClientBytes(11), (Bytes{6, 0, 0, 0, 0, 0, 0, 3, 0xE9, 0x80, '?'}));
    EXPECT_FALSE(s.vnc.ExtendedClipboardActive());

    const qint64 receivedBefore = s.vnc.BytesReceived();
    const qint64 sentBefore = s.vnc.BytesSent();
    const Bytes caps = clipCapsBody(kServerActions | kClipText | kClipRtf | kClipHtml, {5000, 7, 9});
    s.server.send(extendedClipboard(caps));
    ASSERT_TRUE(s.CycleOnArrival());
    EXPECT_EQ(s.NextClientBytes(kOurCaps.size()), kOurCaps);
    EXPECT_EQ(s.vnc.BytesReceived() - receivedBefore, qint64(8 + caps.size()));
    EXPECT_EQ(s.vnc.BytesSent() - sentBefore, qint64(10 + kOurCaps.size()));
    EXPECT_TRUE(s.vnc.ExtendedClipboardActive());
    EXPECT_EQ(s.vnc.ServerClipboardCaps().textLimit, 5000u);
    EXPECT_EQ(s.vnc.ServerClipboardCaps().formats, kClipText | kClipRtf | kClipHtml);
    EXPECT_EQ(s.iCapsNotices, 1);

    // A new connection starts on the old path again.
    s.vnc.Disconnect();
    EXPECT_FALSE(s.vnc.ExtendedClipboardActive());
}

// A negative length from a server to which nothing was offered stays a legacy length (see the hostile
// server table); offered, Caps too short for what they list are ignored.
TEST(ExtendedClipboard, CapsCutShortChangeNothing) {
    const Bytes cases[] = {clipCapsBody(kServerActions | kClipText | kClipRtf, {100}), {0x1F, 0}};
    for (const Bytes& caps : cases) {
        SCOPED_TRACE(testing::Message() << caps.size() << " bytes");
        TClipboardSession s;
        ASSERT_TRUE(s.Open(std::nullopt));
        s.server.send(concat({extendedClipboard(caps), serverCutText("after")}));
        ASSERT_TRUE(s.WaitBuffered(qsizetype(8 + caps.size() + 13)));
        ASSERT_TRUE(s.CycleOnArrival());
        EXPECT_EQ(s.clipboard, std::vector<QString>{QStringLiteral("after")});
        EXPECT_FALSE(s.vnc.ExtendedClipboardActive());
        EXPECT_EQ(s.iCapsNotices, 0);
        EXPECT_TRUE(s.NothingMoreSent());
    }
}

TEST(ExtendedClipboard, LocalTextIsAnnouncedAndProvidedOnRequest) {
    TClipboardSession s;
    // Like Xvnc: 0 bytes unasked, so every text is announced and sent only when asked for.
    ASSERT_TRUE(s.Open(clipCapsBody(kServerActions | kClipText, {0})));
    s.vnc.SetCopyBuffer(kText + QStringLiteral("\nline two\r\nthree"));
    EXPECT_EQ(s.NextClientBytes(12), ClientFlags(kClipNotify | kClipText));

    s.server.send(extendedClipboard(clipFlagsBody(kClipRequest | kClipText)));
    ASSERT_TRUE(s.CycleOnArrival());
    EXPECT_EQ(s.NextProvide(), clipTextRecord(kUtf8 + "\r\nline two\r\nthree"));

    // A request for formats other than text gets nothing; a peek gets a notice of text.
    s.server.send(concat({extendedClipboard(clipFlagsBody(kClipRequest | kClipRtf)),
                          extendedClipboard(clipFlagsBody(kClipPeek))}));
    ASSERT_TRUE(s.CycleOnArrival());
    EXPECT_EQ(s.NextClientBytes(12), ClientFlags(kClipNotify | kClipText));

    // An empty clipboard is announced with no format.
    s.vnc.SetCopyBuffer(QString());
    EXPECT_EQ(s.NextClientBytes(12), ClientFlags(kClipNotify));
    EXPECT_TRUE(s.NothingMoreSent());
}

TEST(ExtendedClipboard, ServerWithoutNotifyGetsTheTextAtOnceWithinItsLimit) {
    TClipboardSession s;
    // Text limit 8 bytes: "abcdefg" and its NUL fit, one more character does not.
    ASSERT_TRUE(s.Open(clipCapsBody(kClipCaps | kClipRequest | kClipProvide | kClipText, {8})));
    s.vnc.SetCopyBuffer(QStringLiteral("abcdefg"));
    EXPECT_EQ(s.NextProvide(), clipTextRecord("abcdefg"));
    s.vnc.SetCopyBuffer(QStringLiteral("abcdefgh"));
    EXPECT_TRUE(s.NothingMoreSent());
    EXPECT_EQ(s.vnc.CopyBuffer(), QStringLiteral("abcdefgh"));
}

TEST(ExtendedClipboard, ServerTextIsRequestedOnNoticeAndTakenFromProvide) {
    TClipboardSession s;
    ASSERT_TRUE(s.Open());
    s.server.send(extendedClipboard(clipFlagsBody(kClipNotify | kClipText)));
    ASSERT_TRUE(s.CycleOnArrival());
    EXPECT_EQ(s.NextClientBytes(12), ClientFlags(kClipRequest | kClipText));
    // A notice without text fetches nothing.
    s.server.send(extendedClipboard(clipFlagsBody(kClipNotify | kClipRtf)));
    ASSERT_TRUE(s.CycleOnArrival());
    EXPECT_TRUE(s.NothingMoreSent());

    const Bytes provide = clipProvideBody(kClipProvide | kClipText, clipTextRecord(kUtf8 + "\r\nz"));
    const qint64 receivedBefore = s.vnc.BytesReceived();
    s.server.send(extendedClipboard(provide));
    ASSERT_TRUE(s.CycleOnArrival());
    EXPECT_EQ(s.clipboard, std::vector<QString>{kText + QStringLiteral("\nz")});
    EXPECT_EQ(s.vnc.CopyBuffer(), kText + QStringLiteral("\nz"));
    EXPECT_EQ(s.vnc.BytesReceived() - receivedBefore, qint64(8 + provide.size()));
    // Taking the server's text sends nothing back.
    EXPECT_TRUE(s.NothingMoreSent());
}

TEST(ExtendedClipboard, ProvidedTextIsDecodedOrDroppedWithoutLosingTheConnection) {
    struct TCase {
        const char* sName;
        Bytes body;
        std::optional<QString> text; // nullopt: dropped
    };
    const uint32_t provideText = kClipProvide | kClipText;
    const Bytes bomb(11u << 20, 'a'); // one MiB beyond the limit, a few KiB compressed
    const TCase cases[] = {
        {"line ends made local", clipProvideBody(provideText, clipTextRecord("a\r\nb\rc\nd")),
         QStringLiteral("a\nb\nc\nd")},
        {"invalid UTF-8 replaced", clipProvideBody(provideText, clipTextRecord("x\xC3(\xFFy")),
         QStringLiteral("x\uFFFD(\uFFFDy")},
        {"text ends at its NUL",
         clipProvideBody(provideText, Writer().u32(6).text("ab").zeros(1).text("cd").zeros(1).take()),
         QStringLiteral("ab")},
        {"no NUL at all", clipProvideBody(provideText, Writer().u32(2).text("ok").take()),
         QStringLiteral("ok")},
        {"empty text", clipProvideBody(provideText, clipTextRecord("")), QString()},
        {"text before other formats",
         clipProvideBody(provideText | kClipHtml, concat({clipTextRecord("t"), clipTextRecord("<b>h</b>")})),
         QStringLiteral("t")},
        {"only other formats", clipProvideBody(kClipProvide | kClipHtml, clipTextRecord("<b>h</b>")),
         std::nullopt},
        {"size field beyond the data", clipProvideBody(provideText, clipTextRecord("short", 1000)),
         std::nullopt},
        {"size field beyond our limit", clipProvideBody(provideText, clipTextRecord("x", (10u << 20) + 1)),
         std::nullopt},
        {"inflates beyond our limit",
         clipProvideBody(provideText, concat({Writer().u32(uint32_t(bomb.size())).take(), bomb})),
         std::nullopt},
        {"corrupt zlib", Writer().u32(provideText).u8(0x78).u8(0x9C).u32(0xFFFFFFFF).take(), std::nullopt},
        {"flags only", clipFlagsBody(provideText), std::nullopt},
    };
    TClipboardSession s;
    ASSERT_TRUE(s.Open());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sName);
        s.clipboard.clear();
        // A legacy text behind it shows the stream stayed in step.
        s.server.send(concat({extendedClipboard(c.body), serverCutText("next")}));
        ASSERT_TRUE(s.WaitBuffered(qsizetype(8 + c.body.size() + 12)));
        ASSERT_TRUE(s.CycleOnArrival());
        std::vector<QString> expected;
        if (c.text) expected.push_back(*c.text);
        expected.push_back(QStringLiteral("next"));
        EXPECT_EQ(s.clipboard, expected);
    }
    EXPECT_TRUE(s.NothingMoreSent());
}

TEST(ExtendedClipboard, WithSharingOffNothingIsFetchedOrSent) {
    TClipboardSession s;
    ASSERT_TRUE(s.Open());
    s.vnc.Options().SharedClipboard = false;
    s.vnc.SetCopyBuffer(QStringLiteral("private"));
    s.server.send(
        concat({extendedClipboard(clipFlagsBody(kClipNotify | kClipText)),
                extendedClipboard(clipFlagsBody(kClipRequest | kClipText)),
                extendedClipboard(clipFlagsBody(kClipPeek)),
                extendedClipboard(clipProvideBody(kClipProvide | kClipText, clipTextRecord("server")))}));
    ASSERT_TRUE(s.WaitBuffered(4 * 12));
    ASSERT_TRUE(s.CycleOnArrival());
    EXPECT_TRUE(s.NothingMoreSent());
    // The copy buffer follows the server, the system clipboard does not.
    EXPECT_EQ(s.vnc.CopyBuffer(), QStringLiteral("server"));
    EXPECT_TRUE(s.clipboard.empty());
}

TEST(ExtendedClipboard, ActionsBeforeCapsAreIgnored) {
    TClipboardSession s;
    ASSERT_TRUE(s.Open(std::nullopt));
    s.server.send(
        concat({extendedClipboard(clipFlagsBody(kClipNotify | kClipText)),
                extendedClipboard(clipProvideBody(kClipProvide | kClipText, clipTextRecord("early")))}));
    ASSERT_TRUE(s.WaitBuffered(12 + 8));
    ASSERT_TRUE(s.CycleOnArrival());
    EXPECT_TRUE(s.clipboard.empty());
    EXPECT_TRUE(s.NothingMoreSent());
}

} // namespace
