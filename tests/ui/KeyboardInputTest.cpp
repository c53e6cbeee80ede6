// The main window's keyboard against the scripted RFB server, with key events as X11 delivers them on
// German and Russian layouts (native scan codes, the layout's Qt keys and texts): what a release sends
// after the modifiers changed, AltGr, dead keys, keys with no keysym, and what the window lets go of
// when it gets the keyboard back or loses it.
#include "engine/FrameUpdateThrd.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/ui/UiTestSupport.h"

#include <QDialog>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace fakerfb;
using namespace Qt::Literals::StringLiterals;

// X keycodes of a PC keyboard (evdev).
constexpr quint32 ScanShiftL = 50, ScanAltGr = 108, Scan2 = 11, ScanQ = 24, ScanA = 38, ScanE = 26,
                  ScanCircumflex = 49, ScanSemicolon = 47, ScanVolumeUp = 123;

const std::vector<KeyEventMsg> kModifierReleases = {{false, 0xFFE1}, {false, 0xFFE2}, {false, 0xFFE3},
                                                    {false, 0xFFE4}, {false, 0xFFE9}, {false, 0xFFEA}};

class KeyboardInputTest : public uitest::FormsTest {
  protected:
    // Connects the window, stops its updates so that only key events arrive, and lets the modifier
    // releases of the connect and of the activation pass.
    void SetUp() override {
        uitest::FormsTest::SetUp();
        const size_t handshakeEnd = uitest::ConnectWindow(server);
        ASSERT_TRUE(VornVNCWnd->Session()->Engine()->Connected());
        VornVNCWnd->Session()->FrameThread()->Suspend();
        iFrom = uitest::ShowActivated(server, handshakeEnd);
    }
    void TearDown() override {
        if (VornVNCWnd->Session()->FrameThread()) VornVNCWnd->Session()->FrameThread()->Resume();
        uitest::FormsTest::TearDown();
    }

    void Key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers, quint32 scanCode,
             const QString& text = {}, bool bAutoRepeat = false) {
        QKeyEvent event(type, qtKey, modifiers, scanCode, 0, 0, text, bAutoRepeat);
        QApplication::sendEvent(VornVNCWnd, &event);
    }
    void Press(int qtKey, Qt::KeyboardModifiers modifiers, quint32 scanCode, const QString& text = {},
               bool bAutoRepeat = false) {
        Key(QEvent::KeyPress, qtKey, modifiers, scanCode, text, bAutoRepeat);
    }
    void Release(int qtKey, Qt::KeyboardModifiers modifiers, quint32 scanCode, const QString& text = {}) {
        Key(QEvent::KeyRelease, qtKey, modifiers, scanCode, text);
    }

    // Every key event the window has sent since the last call.
    std::vector<KeyEventMsg> KeysSent() { return keyEvents(uitest::SentSince(server, iFrom)); }

    FakeRfbServer server;
    size_t iFrom = 0;
};

TEST_F(KeyboardInputTest, AReleaseSendsWhatItsPressSentWhateverTheModifiersBecame) {
    const Qt::KeyboardModifiers level3 = Qt::GroupSwitchModifier;
    // German Shift+2 is '"'; Shift goes up first, and the key goes up as "2".
    Press(Qt::Key_Shift, Qt::NoModifier, ScanShiftL);
    Press(Qt::Key_QuoteDbl, Qt::ShiftModifier, Scan2, u"\""_s);
    Release(Qt::Key_Shift, Qt::ShiftModifier, ScanShiftL);
    Release(Qt::Key_2, Qt::NoModifier, Scan2, u"2"_s);
    // AltGr+Q is ISO_Level3_Shift and "@"; AltGr goes up first, and Q goes up as "q".
    Press(Qt::Key_AltGr, Qt::NoModifier, ScanAltGr);
    Press(Qt::Key_At, level3, ScanQ, u"@"_s);
    Release(Qt::Key_AltGr, level3, ScanAltGr);
    Release(Qt::Key_Q, Qt::NoModifier, ScanQ, u"q"_s);
    // A held key that repeats after Shift went down repeats its first character, and goes up as it.
    Press(Qt::Key_A, Qt::NoModifier, ScanA, u"a"_s);
    Press(Qt::Key_Shift, Qt::NoModifier, ScanShiftL);
    Press(Qt::Key_A, Qt::ShiftModifier, ScanA, u"A"_s, true);
    Release(Qt::Key_A, Qt::ShiftModifier, ScanA, u"A"_s);
    Release(Qt::Key_Shift, Qt::ShiftModifier, ScanShiftL);
    const std::vector<KeyEventMsg> expected = {
        {true, 0xFFE1}, {true, 0x22},    {false, 0xFFE1}, {false, 0x22}, {true, 0xFE03},
        {true, 0x40},   {false, 0xFE03}, {false, 0x40},   {true, 0x61},  {true, 0xFFE1},
        {true, 0x61},   {false, 0x61},   {false, 0xFFE1},
    };
    EXPECT_EQ(KeysSent(), expected);
}

TEST_F(KeyboardInputTest, DeadKeysAndOtherScriptsGoOutAsTheirKeysymsAndKeysWithoutOneSendNothing) {
    // The dead circumflex and "e": the server composes them.
    Press(Qt::Key_Dead_Circumflex, Qt::NoModifier, ScanCircumflex);
    Release(Qt::Key_Dead_Circumflex, Qt::NoModifier, ScanCircumflex);
    Press(Qt::Key_E, Qt::NoModifier, ScanE, u"e"_s);
    Release(Qt::Key_E, Qt::NoModifier, ScanE, u"e"_s);
    // A volume key has no keysym here: nothing goes out for it.
    Press(Qt::Key_VolumeUp, Qt::NoModifier, ScanVolumeUp);
    Release(Qt::Key_VolumeUp, Qt::NoModifier, ScanVolumeUp);
    // Russian "zhe" on the key of the US semicolon, also with Control.
    Press(0x0416, Qt::NoModifier, ScanSemicolon, u"ж"_s);
    Release(0x0416, Qt::NoModifier, ScanSemicolon, u"ж"_s);
    Press(0x0416, Qt::ControlModifier, ScanSemicolon, u"ж"_s);
    Release(0x0416, Qt::ControlModifier, ScanSemicolon, u"ж"_s);
    EXPECT_EQ(KeysSent(), (std::vector<KeyEventMsg>{
                              {true, 0xFE52},
                              {false, 0xFE52},
                              {true, 0x65},
                              {false, 0x65},
                              {true, 0x6D6},
                              {false, 0x6D6},
                              {true, 0x6D6},
                              {false, 0x6D6},
                          }));
}

TEST_F(KeyboardInputTest, ActivationLetsGoOfTheKeysStillDownThenOfTheSixModifiers) {
    Press(Qt::Key_AltGr, Qt::NoModifier, ScanAltGr);
    Press(Qt::Key_At, Qt::GroupSwitchModifier, ScanQ, u"@"_s);
    EXPECT_EQ(KeysSent(), (std::vector<KeyEventMsg>{{true, 0xFE03}, {true, 0x40}}));

    // The releases went to another window; the window gets the keyboard back.
    VornVNCWnd->FormActivate();
    std::vector<KeyEventMsg> expected = {{false, 0x40}, {false, 0xFE03}}; // by scan code
    expected.insert(expected.end(), kModifierReleases.begin(), kModifierReleases.end());
    EXPECT_EQ(KeysSent(), expected);

    // They are let go of once only.
    VornVNCWnd->FormActivate();
    EXPECT_EQ(KeysSent(), kModifierReleases);
}

// The window loses the keyboard while AltGr+Q is held: both go up on the server at once, before the
// window is active again, and activation later finds nothing of them left to release.
class KeysOnFocusLossTest : public KeyboardInputTest {
  protected:
    void HoldAltGrQ() {
        Press(Qt::Key_AltGr, Qt::NoModifier, ScanAltGr);
        Press(Qt::Key_At, Qt::GroupSwitchModifier, ScanQ, u"@"_s);
        ASSERT_EQ(KeysSent(), (std::vector<KeyEventMsg>{{true, 0xFE03}, {true, 0x40}}));
    }
    const std::vector<KeyEventMsg> kHeldReleased = {{false, 0x40}, {false, 0xFE03}}; // by scan code
};

TEST_F(KeysOnFocusLossTest, AnotherWindowTakingTheKeyboardReleasesTheHeldKeys) {
    HoldAltGrQ();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(uitest::WaitUntil([] { return !VornVNCWnd->isActiveWindow(); }));
    EXPECT_EQ(KeysSent(), kHeldReleased);

    // The releases of the keys themselves go to the other window; back in this one, the activation
    // releases only the six modifiers.
    VornVNCWnd->activateWindow();
    ASSERT_TRUE(uitest::WaitUntil([] { return VornVNCWnd->isActiveWindow(); }));
    EXPECT_EQ(KeysSent(), kModifierReleases);
}

TEST_F(KeysOnFocusLossTest, ADialogOfTheViewerReleasesTheHeldKeysWhileItIsOpen) {
    HoldAltGrQ();
    std::vector<KeyEventMsg> whileOpen;
    bool bOpened = false;
    uitest::WhenModal([&](QWidget* dialog) {
        bOpened = true;
        whileOpen = KeysSent();
        static_cast<QDialog*>(dialog)->reject();
    });
    VornVNCWnd->cmdAboutClick();
    ASSERT_TRUE(bOpened);
    EXPECT_EQ(whileOpen, kHeldReleased);
}

TEST_F(KeysOnFocusLossTest, LeavingFullScreenReleasesTheHeldKeys) {
    VornVNCWnd->cmdFullScreenClick();
    ASSERT_TRUE(uitest::WaitUntil([] { return VornVNCWnd->isActiveWindow(); }));
    KeysSent(); // whatever the activation released
    HoldAltGrQ();
    VornVNCWnd->cmdRestoreClick();
    // Any activation the platform makes of the restore adds only the modifier releases after them.
    std::vector<KeyEventMsg> sent = KeysSent();
    ASSERT_GE(sent.size(), kHeldReleased.size());
    EXPECT_EQ(std::vector<KeyEventMsg>(sent.begin(), sent.begin() + 2), kHeldReleased);
    sent.erase(sent.begin(), sent.begin() + 2);
    EXPECT_TRUE(sent.empty() || sent == kModifierReleases);
}

} // namespace
