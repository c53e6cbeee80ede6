// Continuous updates and fences over a real loopback socket against the scripted server: the offer only
// when chosen, the enable after the server's answer, no requests while updates are pushed, the fallback
// for a server that ignores the offer, fences answered and our own timed, and a refresh, a palette
// switch, a resize and the choice turned off and on again on a live connection. Every client message is
// checked byte for byte.
#include "tests/engine/EngineFixture.h"
#include "tests/engine/RecordingListener.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbPseudo.h"
#include "tests/fakeserver/RfbWire.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fakerfb;
using enginetest::PixelAt;
using enginetest::Stored;
using enginetest::TEngineSession;

namespace {

constexpr uint16_t kWidth = 40;
constexpr uint16_t kHeight = 30;

const PixelFormat kTrueColour = PixelFormat::viewerTrueColour();

Bytes OnePixel(uint16_t x, uint16_t y, uint32_t rgb) {
    return UpdateBuilder().raw(x, y, 1, 1, packPixel(kTrueColour, rgb)).build();
}

Bytes Request(bool incremental, uint16_t w = kWidth, uint16_t h = kHeight) {
    return Writer().u8(3).u8(incremental ? 1 : 0).u16(0).u16(0).u16(w).u16(h).take();
}

Bytes PixelFormatMessage(bool trueColour) {
    Bytes m(20, 0);
    m[4] = trueColour ? 32 : 8;
    m[5] = trueColour ? 24 : 8;
    if (trueColour) {
        const Bytes rest = {0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0};
        std::copy(rest.begin(), rest.end(), m.begin() + 6);
    }
    return m;
}

// SetEncodings with every choice at its default but continuous updates; and with them.
Bytes RawOnly() {
    return Writer().u8(2).u8(0).u16(1).s32(kEncodingRaw).take();
}
Bytes RawAndContinuous() {
    return Writer()
        .u8(2)
        .u8(0)
        .u16(3)
        .s32(kEncodingRaw)
        .s32(kEncodingContinuousUpdates)
        .s32(kEncodingFence)
        .take();
}

Bytes Marker() {
    return {5, 0, 0, 1, 0, 2}; // PointerEvent(0, 1, 2)
}

// A connected session in true colour, with continuous updates chosen unless told otherwise.
struct TCuSession {
    TRecordingListener heard;
    TEngineSession s;
    std::vector<bool>& changes = heard.continuous; // what the listener was told
    bool bReady = false;

    explicit TCuSession(bool bChosen = true, bool bDesktopResize = false) {
        s.vnc.Options().ContinuousUpdates = bChosen;
        s.vnc.Options().DesktopResize = bDesktopResize;
        s.vnc.SetListener(&heard);
        bReady = s.Connect({.serverInit = {kWidth, kHeight, PixelFormat{}, "cu", {}}});
        s.vnc.SetTrueColor(true);
        bReady = bReady && s.vnc.SetPixelFormat() && s.NextClientBytes(20) == PixelFormatMessage(true);
    }

    // Sends the messages and runs one update cycle once they have all arrived.
    bool Update(const Bytes& messages, bool bIncremental = true) {
        s.server.send(messages);
        EXPECT_TRUE(s.WaitBuffered(qsizetype(messages.size())));
        return s.vnc.UpdateFrameBuffer(0, 0, s.vnc.Width(), s.vnc.Height(), bIncremental);
    }

    // The server's answer to the offer: the cycle still requests, then enables for the whole desktop.
    bool Enable() {
        if (!Update(endOfContinuousUpdates())) return false;
        return s.NextClientBytes(20) ==
                   concat({Request(true), enableContinuousUpdates(true, 0, 0, kWidth, kHeight)}) &&
               s.vnc.ContinuousUpdatesActive();
    }

    // The client sent nothing since the last bytes taken: the next ones are a marker sent now.
    bool SentNothingElse() {
        s.vnc.PointerEvent(0, 1, 2);
        return s.NextClientBytes(6) == Marker();
    }
};

TEST(ContinuousUpdates, AreOfferedOnlyWhenChosen) {
    for (const bool bChosen : {false, true}) {
        SCOPED_TRACE(bChosen ? "chosen" : "default");
        TEngineSession s;
        s.vnc.Options().ContinuousUpdates = bChosen;
        ASSERT_TRUE(s.Connect({}, false));
        ASSERT_TRUE(s.vnc.SetEncodings());
        const Bytes expected = bChosen ? Writer()
                                             .u8(2)
                                             .u8(0)
                                             .u16(3)
                                             .s32(kEncodingRaw)
                                             .s32(kEncodingContinuousUpdates)
                                             .s32(kEncodingFence)
                                             .take()
                                       : Writer().u8(2).u8(0).u16(1).s32(kEncodingRaw).take();
        EXPECT_EQ(s.NextClientBytes(expected.size()), expected);
        // A server's answer is not taken for a yes: requests go on until it comes.
        EXPECT_FALSE(s.vnc.ContinuousUpdatesActive());
    }
}

TEST(ContinuousUpdates, AreEnabledAfterTheServersAnswerAndThenNothingIsRequested) {
    TCuSession c;
    ASSERT_TRUE(c.bReady);
    ASSERT_TRUE(c.Enable());
    EXPECT_EQ(c.changes, std::vector<bool>{true});

    for (const uint32_t rgb : {0xFF0000u, 0x00FF00u}) {
        ASSERT_TRUE(c.Update(OnePixel(3, 4, rgb)));
        EXPECT_EQ(PixelAt(c.s.vnc, 3, 4), Stored(rgb));
        EXPECT_TRUE(c.SentNothingElse()) << "an update request went out while updates are pushed";
    }
}

TEST(ContinuousUpdates, AServerThatIgnoresTheOfferKeepsTheRequestCycle) {
    TCuSession c;
    ASSERT_TRUE(c.bReady);
    for (const uint32_t rgb : {0x0000FFu, 0xFFFF00u}) {
        ASSERT_TRUE(c.Update(OnePixel(1, 1, rgb)));
        EXPECT_EQ(c.s.NextClientBytes(10), Request(true));
        EXPECT_EQ(PixelAt(c.s.vnc, 1, 1), Stored(rgb));
    }
    EXPECT_FALSE(c.s.vnc.ContinuousUpdatesActive());
    EXPECT_TRUE(c.changes.empty());
}

TEST(ContinuousUpdates, ServerFencesAreAnsweredWithTheFlagsHonouredAndTheSamePayload) {
    struct Case {
        const char* name;
        uint32_t flags;
        Bytes payload;
        uint32_t answered;
    };
    const Case cases[] = {
        {"block before", kFenceRequest | kFenceBlockBefore, {1, 2}, kFenceBlockBefore},
        {"block after and sync next",
         kFenceRequest | kFenceBlockAfter | kFenceSyncNext,
         {},
         kFenceBlockAfter | kFenceSyncNext},
        {"unknown flags are dropped", kFenceRequest | 0x7FFFFFF8u | kFenceBlockBefore, Bytes(64, 0xA5),
         kFenceBlockBefore},
        {"every bit", 0xFFFFFFFFu, {'x'}, kFenceBlockBefore | kFenceBlockAfter | kFenceSyncNext},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TCuSession c;
        ASSERT_TRUE(c.bReady);
        ASSERT_TRUE(c.Update(fence(k.flags, k.payload)));
        EXPECT_EQ(c.s.NextClientBytes(10), Request(true));
        const Bytes answer = fence(k.answered, k.payload);
        EXPECT_EQ(c.s.NextClientBytes(answer.size()), answer);
        EXPECT_TRUE(c.SentNothingElse());
    }
}

TEST(ContinuousUpdates, ARoundTripIsMeasuredWithOneFenceOfOurOwnAtATime) {
    TCuSession c;
    ASSERT_TRUE(c.bReady);
    ASSERT_TRUE(c.Enable());
    // Before the server has sent a fence of its own, ours would not be understood: none goes out.
    ASSERT_TRUE(c.Update(OnePixel(0, 0, 0x112233)));
    EXPECT_TRUE(c.SentNothingElse());

    ASSERT_TRUE(c.Update(fence(kFenceRequest, {7})));
    EXPECT_EQ(c.s.NextClientBytes(10), fence(0, {7}));
    // Two updates: one fence after the first, none after the second while it is out.
    ASSERT_TRUE(c.Update(concat({OnePixel(0, 0, 0x445566), OnePixel(1, 0, 0x778899)})));
    const Bytes ours = fence(kFenceRequest | kFenceBlockBefore, {'V', 'R', 'T', 'T', 0, 0, 0, 1});
    EXPECT_EQ(c.s.NextClientBytes(ours.size()), ours);
    EXPECT_TRUE(c.SentNothingElse());
    EXPECT_EQ(c.s.vnc.RoundTripMS(), -1);

    // An answer with another payload is not ours; the right one is timed.
    ASSERT_TRUE(c.Update(fence(kFenceBlockBefore, {'V', 'R', 'T', 'T', 0, 0, 0, 9})));
    EXPECT_EQ(c.s.vnc.RoundTripMS(), -1);
    ASSERT_TRUE(c.Update(fence(kFenceBlockBefore, {'V', 'R', 'T', 'T', 0, 0, 0, 1})));
    EXPECT_GE(c.s.vnc.RoundTripMS(), 0);
    // Within a second of the first fence an update sends none; the first update after it sends the next.
    ASSERT_TRUE(c.Update(OnePixel(2, 0, 0xABCDEF)));
    EXPECT_TRUE(c.SentNothingElse());
    // A little beyond the interval: the clock counts whole milliseconds and the interval must have passed.
    QThread::msleep(TVNCProto::RoundTripFenceIntervalMS + 50);
    ASSERT_TRUE(c.Update(OnePixel(3, 0, 0xABCDEF)));
    const Bytes next = fence(kFenceRequest | kFenceBlockBefore, {'V', 'R', 'T', 'T', 0, 0, 0, 2});
    EXPECT_EQ(c.s.NextClientBytes(next.size()), next);
}

TEST(ContinuousUpdates, ARefreshOnALiveContinuousConnectionIsANonIncrementalRequest) {
    TCuSession c;
    ASSERT_TRUE(c.bReady);
    ASSERT_TRUE(c.Enable());
    ASSERT_TRUE(c.Update(OnePixel(5, 5, 0x00FFFF), false));
    EXPECT_EQ(c.s.NextClientBytes(10), Request(false));
    EXPECT_EQ(PixelAt(c.s.vnc, 5, 5), Stored(0x00FFFF));
    EXPECT_TRUE(c.SentNothingElse());
}

// Pixels already on their way keep the old format: the pause's EndOfContinuousUpdates marks the switch,
// and nothing the server sent is dropped.
TEST(ContinuousUpdates, APaletteSwitchOnALiveConnectionDecodesEachPixelInTheFormatItWasSentIn) {
    TCuSession c;
    ASSERT_TRUE(c.bReady);
    ASSERT_TRUE(c.Enable());
    c.s.server.send(OnePixel(0, 0, 0xFF0000));
    ASSERT_TRUE(c.s.WaitBuffered(qsizetype(OnePixel(0, 0, 0).size())));

    // As the settings dialog does it.
    c.s.vnc.SetTrueColor(false);
    c.s.vnc.EmptyReceiveBuffer();
    ASSERT_TRUE(c.s.vnc.SetPixelFormat());
    EXPECT_EQ(c.s.NextClientBytes(40),
              concat({enableContinuousUpdates(false, 0, 0, 0, 0), PixelFormatMessage(false),
                      enableContinuousUpdates(true, 0, 0, kWidth, kHeight)}));

    ASSERT_TRUE(c.Update(
        concat({OnePixel(1, 0, 0x00FF00), endOfContinuousUpdates(), setColourMapEntries(7, {{0, 0, 0xFFFF}}),
                UpdateBuilder().raw(2, 0, 1, 1, {7}).build()})));
    EXPECT_EQ(PixelAt(c.s.vnc, 0, 0), Stored(0xFF0000));
    EXPECT_EQ(PixelAt(c.s.vnc, 1, 0), Stored(0x00FF00));
    EXPECT_EQ(PixelAt(c.s.vnc, 2, 0), Stored(0x0000FF));
    EXPECT_TRUE(c.s.vnc.ContinuousUpdatesActive());
    EXPECT_EQ(c.s.vnc.BitsPerPixel(), 8);
    EXPECT_TRUE(c.SentNothingElse());
}

// A live change of the choice. A server may drop a client that sends EnableContinuousUpdates after a
// SetEncodings without the offer (Xvnc does): the end goes out first, and nothing of it after.
TEST(ContinuousUpdates, TurningTheChoiceOffEndsThemBeforeTheOfferIsWithdrawn) {
    TCuSession c;
    ASSERT_TRUE(c.bReady);
    ASSERT_TRUE(c.Enable());
    // The server has fenced: our own fences would follow updates, while it hears of fences.
    ASSERT_TRUE(c.Update(fence(kFenceRequest, {7})));
    ASSERT_EQ(c.s.NextClientBytes(10), fence(0, {7}));
    c.s.vnc.Options().ContinuousUpdates = false;
    ASSERT_TRUE(c.s.vnc.SetEncodings());
    EXPECT_EQ(c.s.NextClientBytes(10 + 8), concat({enableContinuousUpdates(false, 0, 0, 0, 0), RawOnly()}));

    // Updates pushed before the server saw the end still come, unasked, and no fence of ours follows
    // them once the offer of fences is gone.
    ASSERT_TRUE(c.Update(concat({OnePixel(0, 1, 0x010203), endOfContinuousUpdates()})));
    EXPECT_TRUE(c.SentNothingElse());
    EXPECT_FALSE(c.s.vnc.ContinuousUpdatesActive());
    EXPECT_EQ(c.changes, (std::vector<bool>{true, false}));
    ASSERT_TRUE(c.Update(OnePixel(0, 2, 0x040506)));
    EXPECT_EQ(c.s.NextClientBytes(10), Request(true));
    EXPECT_EQ(PixelAt(c.s.vnc, 0, 2), Stored(0x040506));
    EXPECT_TRUE(c.SentNothingElse());
}

// Turned on again, the offer goes out anew and the server's answer to it enables them, as at connect;
// nothing is enabled before that answer, also when it was turned on before the end came back.
TEST(ContinuousUpdates, TurningTheChoiceOnAgainEnablesThemOnTheServersNewAnswer) {
    for (const bool bEndArrivedFirst : {true, false}) {
        SCOPED_TRACE(bEndArrivedFirst ? "after the end came back" : "before the end came back");
        TCuSession c;
        ASSERT_TRUE(c.bReady);
        ASSERT_TRUE(c.Enable());
        c.s.vnc.Options().ContinuousUpdates = false;
        ASSERT_TRUE(c.s.vnc.SetEncodings());
        ASSERT_EQ(c.s.NextClientBytes(18), concat({enableContinuousUpdates(false, 0, 0, 0, 0), RawOnly()}));
        if (bEndArrivedFirst) {
            ASSERT_TRUE(c.Update(endOfContinuousUpdates()));
            ASSERT_FALSE(c.s.vnc.ContinuousUpdatesActive());
        }

        c.s.vnc.Options().ContinuousUpdates = true;
        ASSERT_TRUE(c.s.vnc.SetEncodings());
        EXPECT_EQ(c.s.NextClientBytes(16), RawAndContinuous());
        EXPECT_TRUE(c.SentNothingElse());
        if (!bEndArrivedFirst) {
            // The end of the old ones: the request cycle, until the answer to the new offer.
            ASSERT_TRUE(c.Update(endOfContinuousUpdates()));
            EXPECT_TRUE(c.SentNothingElse());
            EXPECT_FALSE(c.s.vnc.ContinuousUpdatesActive());
        }
        ASSERT_TRUE(c.Enable());
        EXPECT_EQ(c.changes, (std::vector<bool>{true, false, true}));
        ASSERT_TRUE(c.Update(OnePixel(4, 4, 0x0A0B0C)));
        EXPECT_EQ(PixelAt(c.s.vnc, 4, 4), Stored(0x0A0B0C));
        EXPECT_TRUE(c.SentNothingElse()) << "an update request went out while updates are pushed";
    }
}

// A palette switch while the end is on its way sends no pause (the offer is gone): the end marks where
// the new format begins.
TEST(ContinuousUpdates, APaletteSwitchWhileTheyEndIsMarkedByTheEnd) {
    TCuSession c;
    ASSERT_TRUE(c.bReady);
    ASSERT_TRUE(c.Enable());
    c.s.vnc.Options().ContinuousUpdates = false;
    ASSERT_TRUE(c.s.vnc.SetEncodings());
    ASSERT_EQ(c.s.NextClientBytes(18), concat({enableContinuousUpdates(false, 0, 0, 0, 0), RawOnly()}));
    c.s.vnc.SetTrueColor(false);
    ASSERT_TRUE(c.s.vnc.SetPixelFormat());
    EXPECT_EQ(c.s.NextClientBytes(20), PixelFormatMessage(false));
    EXPECT_TRUE(c.SentNothingElse());

    ASSERT_TRUE(c.Update(
        concat({OnePixel(1, 0, 0x00FF00), endOfContinuousUpdates(), setColourMapEntries(7, {{0, 0, 0xFFFF}}),
                UpdateBuilder().raw(2, 0, 1, 1, {7}).build()})));
    EXPECT_EQ(PixelAt(c.s.vnc, 1, 0), Stored(0x00FF00));
    EXPECT_EQ(PixelAt(c.s.vnc, 2, 0), Stored(0x0000FF));
    EXPECT_FALSE(c.s.vnc.ContinuousUpdatesActive());
    EXPECT_EQ(c.s.vnc.BitsPerPixel(), 8);
    EXPECT_TRUE(c.SentNothingElse());
}

TEST(ContinuousUpdates, ANewDesktopSizeIsAskedForAsAWhole) {
    TCuSession c(true, true);
    ASSERT_TRUE(c.bReady);
    ASSERT_TRUE(c.Enable());
    ASSERT_TRUE(c.Update(UpdateBuilder().any(0, 0, 64, 48, kEncodingDesktopSize, {}).build()));
    EXPECT_EQ(c.s.NextClientBytes(10), enableContinuousUpdates(true, 0, 0, 64, 48));
    EXPECT_TRUE(c.SentNothingElse());
}

} // namespace
