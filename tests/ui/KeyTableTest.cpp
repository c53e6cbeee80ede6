// The key table: Qt key events as the engine's KeyEvent takes them, and the keysyms that the mapped
// values produce on the wire when they go through a real engine connected to the scripted server.
#include "ui/KeyTable.h"

#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <span>

using namespace Qt::Literals::StringLiterals;

// Failure messages show the fields, not raw bytes; global so that the lookup through the argument finds it.
static void PrintTo(const TVirtualKey& key, std::ostream* os) {
    *os << "{Key " << key.Key << ", KeyChar " << int(key.KeyChar) << "}";
}

namespace {

constexpr Qt::KeyboardModifiers None = Qt::NoModifier;
constexpr Qt::KeyboardModifiers Shift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers Keypad = Qt::KeypadModifier;

// One key event as Qt delivers it and what the table must make of it.
struct TKeyCase {
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    QString text;
    TVirtualKey expected;
};

void ExpectMapped(std::span<const TKeyCase> cases) {
    for (const TKeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "Qt key 0x" << std::hex << c.qtKey << " modifiers 0x"
                                        << c.modifiers.toInt() << " text \"" << c.text.toStdString() << "\"");
        EXPECT_EQ(VirtualKeyFromQt(c.qtKey, c.modifiers, c.text), c.expected);
    }
}

TEST(KeyTable, LettersDigitsAndSpaceCarryTheirAsciiCodes) {
    const TKeyCase cases[] = {
        {Qt::Key_A, None, u"a"_s, {65, u'a'}},      {Qt::Key_A, Shift, u"A"_s, {65, u'A'}},
        {Qt::Key_M, None, u"m"_s, {77, u'm'}},      {Qt::Key_Z, None, u"z"_s, {90, u'z'}},
        {Qt::Key_0, None, u"0"_s, {48, u'0'}},      {Qt::Key_5, None, u"5"_s, {53, u'5'}},
        {Qt::Key_9, None, u"9"_s, {57, u'9'}},      {Qt::Key_Space, None, u" "_s, {32, u' '}},
        {Qt::Key_Space, Shift, u" "_s, {32, u' '}},
    };
    ExpectMapped(cases);
}

TEST(KeyTable, BothCharactersOfAUsPunctuationKeyGiveItsCode) {
    struct TPair {
        int unshifted, shifted;
        quint16 code;
    };
    const TPair pairs[] = {
        {Qt::Key_Semicolon, Qt::Key_Colon, 186},
        {Qt::Key_Equal, Qt::Key_Plus, 187},
        {Qt::Key_Comma, Qt::Key_Less, 188},
        {Qt::Key_Minus, Qt::Key_Underscore, 189},
        {Qt::Key_Period, Qt::Key_Greater, 190},
        {Qt::Key_Slash, Qt::Key_Question, 191},
        {Qt::Key_QuoteLeft, Qt::Key_AsciiTilde, 192},
        {Qt::Key_BracketLeft, Qt::Key_BraceLeft, 219},
        {Qt::Key_Backslash, Qt::Key_Bar, 220},
        {Qt::Key_BracketRight, Qt::Key_BraceRight, 221},
        {Qt::Key_Apostrophe, Qt::Key_QuoteDbl, 222},
        // The digit row: Qt names the shifted key by its symbol.
        {Qt::Key_1, Qt::Key_Exclam, 49},
        {Qt::Key_2, Qt::Key_At, 50},
        {Qt::Key_3, Qt::Key_NumberSign, 51},
        {Qt::Key_4, Qt::Key_Dollar, 52},
        {Qt::Key_5, Qt::Key_Percent, 53},
        {Qt::Key_6, Qt::Key_AsciiCircum, 54},
        {Qt::Key_7, Qt::Key_Ampersand, 55},
        {Qt::Key_8, Qt::Key_Asterisk, 56},
        {Qt::Key_9, Qt::Key_ParenLeft, 57},
        {Qt::Key_0, Qt::Key_ParenRight, 48},
    };
    for (const TPair& p : pairs) {
        SCOPED_TRACE(testing::Message() << "code " << p.code);
        EXPECT_EQ(VirtualKeyCode(p.unshifted, None), p.code);
        EXPECT_EQ(VirtualKeyCode(p.shifted, Shift), p.code);
    }
    // The character comes from the text, not from the key code.
    const TKeyCase cases[] = {
        {Qt::Key_Exclam, Shift, u"!"_s, {49, u'!'}},
        {Qt::Key_BraceLeft, Shift, u"{"_s, {219, u'{'}},
        {Qt::Key_QuoteDbl, Shift, u"\""_s, {222, u'"'}},
    };
    ExpectMapped(cases);
}

TEST(KeyTable, KeypadDigitsAndOperatorsNeedTheKeypadModifier) {
    const TKeyCase cases[] = {
        // NumLock on: Qt reports the character's key with KeypadModifier.
        {Qt::Key_0, Keypad, u"0"_s, {96, u'0'}},
        {Qt::Key_5, Keypad, u"5"_s, {101, u'5'}},
        {Qt::Key_9, Keypad, u"9"_s, {105, u'9'}},
        {Qt::Key_Asterisk, Keypad, u"*"_s, {106, u'*'}},
        {Qt::Key_Plus, Keypad, u"+"_s, {107, u'+'}},
        {Qt::Key_Comma, Keypad, u","_s, {108, u','}},
        {Qt::Key_Minus, Keypad, u"-"_s, {109, u'-'}},
        {Qt::Key_Period, Keypad, u"."_s, {110, u'.'}},
        {Qt::Key_Slash, Keypad, u"/"_s, {111, u'/'}},
        {Qt::Key_Enter, Keypad, u"\r"_s, {13, u'\r'}},
        // The same Qt keys off the keypad belong to the main keyboard.
        {Qt::Key_5, None, u"5"_s, {53, u'5'}},
        {Qt::Key_Asterisk, Shift, u"*"_s, {56, u'*'}},
        {Qt::Key_Plus, Shift, u"+"_s, {187, u'+'}},
        {Qt::Key_Minus, None, u"-"_s, {189, u'-'}},
        {Qt::Key_Period, None, u"."_s, {190, u'.'}},
        {Qt::Key_Slash, None, u"/"_s, {191, u'/'}},
        {Qt::Key_Comma, None, u","_s, {188, u','}},
        // NumLock off: the keypad's navigation keys carry X's keypad keysyms.
        {Qt::Key_Home, Keypad, u""_s, {0xFF95, 0}},
        {Qt::Key_Left, Keypad, u""_s, {0xFF96, 0}},
        {Qt::Key_Up, Keypad, u""_s, {0xFF97, 0}},
        {Qt::Key_Right, Keypad, u""_s, {0xFF98, 0}},
        {Qt::Key_Down, Keypad, u""_s, {0xFF99, 0}},
        {Qt::Key_PageUp, Keypad, u""_s, {0xFF9A, 0}},
        {Qt::Key_PageDown, Keypad, u""_s, {0xFF9B, 0}},
        {Qt::Key_End, Keypad, u""_s, {0xFF9C, 0}},
        {Qt::Key_Clear, Keypad, u""_s, {0xFF9D, 0}}, // the 5
        {Qt::Key_Insert, Keypad, u""_s, {0xFF9E, 0}},
        {Qt::Key_Delete, Keypad, u"\x7f"_s, {0xFF9F, 0x7F}},
        // The same keys off the keypad are the plain navigation keys.
        {Qt::Key_Left, None, u""_s, {37, 0}},
        {Qt::Key_Home, None, u""_s, {36, 0}},
        {Qt::Key_Delete, None, u"\x7f"_s, {46, 0x7F}},
    };
    ExpectMapped(cases);
}

TEST(KeyTable, NamedKeysCarryTheCodesTheEngineHasKeysymsFor) {
    const std::pair<int, quint16> named[] = {
        {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},       {Qt::Key_Backtab, 9},   {Qt::Key_Return, 13},
        {Qt::Key_Enter, 13},    {Qt::Key_Shift, 16},    {Qt::Key_Control, 17},  {Qt::Key_Alt, 18},
        {Qt::Key_Pause, 19},    {Qt::Key_CapsLock, 20}, {Qt::Key_Escape, 27},   {Qt::Key_PageUp, 33},
        {Qt::Key_PageDown, 34}, {Qt::Key_End, 35},      {Qt::Key_Home, 36},     {Qt::Key_Left, 37},
        {Qt::Key_Up, 38},       {Qt::Key_Right, 39},    {Qt::Key_Down, 40},     {Qt::Key_Print, 42},
        {Qt::Key_Insert, 45},   {Qt::Key_Delete, 46},   {Qt::Key_Super_L, 91},  {Qt::Key_Meta, 91},
        {Qt::Key_Super_R, 92},  {Qt::Key_Menu, 93},     {Qt::Key_F1, 112},      {Qt::Key_F2, 113},
        {Qt::Key_F3, 114},      {Qt::Key_F4, 115},      {Qt::Key_F5, 116},      {Qt::Key_F6, 117},
        {Qt::Key_F7, 118},      {Qt::Key_F8, 119},      {Qt::Key_F9, 120},      {Qt::Key_F10, 121},
        {Qt::Key_F11, 122},     {Qt::Key_F12, 123},     {Qt::Key_NumLock, 144}, {Qt::Key_ScrollLock, 145},
    };
    for (const auto& [qtKey, code] : named) {
        SCOPED_TRACE(testing::Message() << "Qt key 0x" << std::hex << qtKey);
        EXPECT_EQ(VirtualKeyCode(qtKey, None), code);
        // Modifiers held with the key change nothing.
        EXPECT_EQ(VirtualKeyCode(qtKey, Shift | Ctrl | Qt::AltModifier | Qt::MetaModifier), code);
    }
}

TEST(KeyTable, KeysWithoutAVirtualKeyCodeCarryTheirXKeysymOrNothing) {
    const TKeyCase cases[] = {
        // AltGr is ISO_Level3_Shift, never Alt, with whatever modifiers Qt reports.
        {Qt::Key_AltGr, None, u""_s, {0xFE03, 0}},
        {Qt::Key_AltGr, Qt::GroupSwitchModifier | Ctrl | Qt::AltModifier, u""_s, {0xFE03, 0}},
        // Dead keys: the first and last of each of Qt's three runs, and the common ones.
        {Qt::Key_Dead_Grave, None, u""_s, {0xFE50, 0}},
        {Qt::Key_Dead_Acute, None, u""_s, {0xFE51, 0}},
        {Qt::Key_Dead_Circumflex, Shift, u""_s, {0xFE52, 0}},
        {Qt::Key_Dead_Tilde, Qt::GroupSwitchModifier, u""_s, {0xFE53, 0}},
        {Qt::Key_Dead_Diaeresis, Shift, u""_s, {0xFE57, 0}},
        {Qt::Key_Dead_Caron, None, u""_s, {0xFE5A, 0}},
        {Qt::Key_Dead_Currency, None, u""_s, {0xFE6F, 0}},
        {Qt::Key_Dead_a, None, u""_s, {0xFE80, 0}},
        {Qt::Key_Dead_Greek, None, u""_s, {0xFE8C, 0}},
        {Qt::Key_Dead_Lowline, None, u""_s, {0xFE90, 0}},
        {Qt::Key_Dead_Longsolidusoverlay, None, u""_s, {0xFE93, 0}},
        {Qt::Key_Multi_key, None, u""_s, {0xFF20, 0}},
        {Qt::Key_Clear, None, u""_s, {0xFF0B, 0}},
        {Qt::Key_F13, None, u""_s, {0xFFCA, 0}},
        {Qt::Key_F24, None, u""_s, {0xFFD5, 0}},
        {Qt::Key_F35, None, u""_s, {0xFFE0, 0}},
        // No keysym in the table: nothing, rather than Qt's own number.
        {Qt::Key_VolumeUp, None, u""_s, {0, 0}},
        {Qt::Key_MediaPlay, None, u""_s, {0, 0}},
        {Qt::Key_Hyper_L, None, u""_s, {0, 0}},
        {Qt::Key_SysReq, Qt::AltModifier, u""_s, {0, 0}},
        {Qt::Key_unknown, None, u""_s, {0, 0}},
        {0x0100126f + 1, None, u""_s, {0, 0}}, // between Qt's runs of dead keys
        {0, None, u"x"_s, {0, u'x'}},          // text committed without a key
        // Letters beyond ASCII are sent by their character alone.
        {Qt::Key_Eacute, None, u"é"_s, {0, 0xE9}},
        {0x20AC, None, u"€"_s, {0, 0x20AC}},
        {0x0416, None, u"ж"_s, {0, 0x0436}},
    };
    ExpectMapped(cases);
}

TEST(KeyTable, KeyCharIsTheTextOnlyWhenItIsOneUtf16Unit) {
    const TKeyCase cases[] = {
        {Qt::Key_A, Ctrl, u"\x01"_s, {65, 1}}, // X11 gives Ctrl+A as a control character
        {Qt::Key_BracketLeft, Ctrl, u"\x1b"_s, {219, 0x1B}},
        {Qt::Key_Return, None, u"\r"_s, {13, u'\r'}},
        {Qt::Key_Shift, Shift, u""_s, {16, 0}},                  // no text
        {Qt::Key_A, None, u"ab"_s, {65, 0}},                     // more than one character
        {Qt::Key_unknown, None, u"\U0001F600"_s, {0, 0x1F600}},  // one character, two UTF-16 units
        {Qt::Key_unknown, None, QString(QChar(0xD83D)), {0, 0}}, // half of one
        {Qt::Key_unknown, None, u"\U0001F600x"_s, {0, 0}},       // two characters
    };
    ExpectMapped(cases);
}

TEST(KeyTable, ShiftStateKeepsShiftAltAndControlOnly) {
    const std::pair<Qt::KeyboardModifiers, TShiftState> cases[] = {
        {None, 0},
        {Shift, ssShift},
        {Qt::AltModifier, ssAlt},
        {Ctrl, ssCtrl},
        {Shift | Qt::AltModifier | Ctrl, ssShift | ssAlt | ssCtrl},
        {Qt::MetaModifier | Keypad | Qt::GroupSwitchModifier, 0},
        {Ctrl | Keypad, ssCtrl},
        {Shift | Qt::MetaModifier, ssShift},
    };
    for (const auto& [modifiers, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "modifiers 0x" << std::hex << modifiers.toInt());
        EXPECT_EQ(ShiftStateFromQt(modifiers), expected);
    }
}

// ---- through the engine -------------------------------------------------------------------------------

fakerfb::Bytes KeyEventBytes(bool bDown, quint32 keysym) {
    return {4,
            uint8_t(bDown ? 1 : 0),
            0,
            0,
            uint8_t(keysym >> 24),
            uint8_t(keysym >> 16),
            uint8_t(keysym >> 8),
            uint8_t(keysym)};
}

TEST(KeyTableThroughEngine, QtKeyEventsBecomeTheRightKeysyms) {
    struct TWireCase {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool bDown;
        quint32 keysym;
    };
    const TWireCase cases[] = {
        {Qt::Key_A, None, u"a"_s, true, 0x61},
        {Qt::Key_A, Shift, u"A"_s, true, 0x41},
        {Qt::Key_Exclam, Shift, u"!"_s, true, 0x21},
        {Qt::Key_Exclam, Shift, u"!"_s, false, 0x21},
        {Qt::Key_A, Ctrl, u"\x01"_s, true, 0x61},
        {Qt::Key_A, Ctrl | Shift, u"\x01"_s, true, 0x61},
        {Qt::Key_BracketLeft, Ctrl, u"\x1b"_s, true, 0x5B},
        {Qt::Key_5, Ctrl, u"5"_s, true, 0x35},
        {Qt::Key_F5, None, u""_s, true, 0xFFC2},
        {Qt::Key_Delete, None, u"\x7f"_s, true, 0xFFFF},
        {Qt::Key_Left, None, u""_s, true, 0xFF51},
        {Qt::Key_Left, Keypad, u""_s, true, 0xFF96}, // keypad 4 with NumLock off: KP_Left
        {Qt::Key_Left, Keypad | Ctrl, u""_s, true, 0xFF96},
        {Qt::Key_Delete, Keypad, u"\x7f"_s, true, 0xFF9F},
        {Qt::Key_5, Keypad, u"5"_s, true, 0x35}, // keypad 5 with NumLock on
        {Qt::Key_Asterisk, Keypad, u"*"_s, true, 0x2A},
        {Qt::Key_Return, None, u"\r"_s, true, 0xFF0D},
        {Qt::Key_Enter, Keypad, u"\r"_s, true, 0xFF0D},
        {Qt::Key_Backtab, Shift, u""_s, true, 0xFF09},
        {Qt::Key_Escape, None, u"\x1b"_s, true, 0xFF1B},
        {Qt::Key_Eacute, None, u"é"_s, true, 0xE9},
        {0x20AC, Qt::GroupSwitchModifier, u"€"_s, true, 0x20AC},
        {Qt::Key_Shift, Shift, u""_s, true, 0xFFE1},
        {Qt::Key_Shift, None, u""_s, false, 0xFFE1},
        {Qt::Key_Alt, Qt::AltModifier, u""_s, true, 0xFFE9},
        {Qt::Key_Super_L, Qt::MetaModifier, u""_s, true, 0xFFEB},
        {Qt::Key_Meta, Qt::MetaModifier, u""_s, true, 0xFFEB},
        {Qt::Key_Menu, None, u""_s, true, 0xFF67},
        // German: AltGr+Q is ISO_Level3_Shift, then "@"; the dead circumflex, then "e".
        {Qt::Key_AltGr, None, u""_s, true, 0xFE03},
        {Qt::Key_At, Qt::GroupSwitchModifier, u"@"_s, true, 0x40},
        {Qt::Key_AltGr, Qt::GroupSwitchModifier, u""_s, false, 0xFE03},
        {Qt::Key_AltGr, Ctrl | Qt::AltModifier, u""_s, true, 0xFE03}, // as other platforms report it
        {Qt::Key_Dead_Circumflex, None, u""_s, true, 0xFE52},
        {Qt::Key_E, None, u"e"_s, true, 0x65},
        {Qt::Key_Odiaeresis, None, u"ö"_s, true, 0xF6},
        {Qt::Key_Odiaeresis, Ctrl, u"ö"_s, true, 0xF6},
        // French: "é" on its own key.
        {Qt::Key_Eacute, None, u"é"_s, true, 0xE9},
        // Russian: the letters' own keysyms, with Control too.
        {0x0416, None, u"ж"_s, true, 0x6D6},
        {0x0416, Shift, u"Ж"_s, true, 0x6F6},
        {0x0416, Ctrl, u"ж"_s, true, 0x6D6},
        // Beyond the keysyms X names: the Unicode keysym.
        {Qt::Key_unknown, None, u"\U0001F600"_s, true, 0x0101F600},
    };

    enginetest::TEngineSession session;
    ASSERT_TRUE(session.Connect());
    for (const TWireCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "Qt key 0x" << std::hex << c.qtKey << " modifiers 0x" << c.modifiers.toInt()
                     << " text \"" << c.text.toStdString() << "\" down " << c.bDown);
        const TVirtualKey key = VirtualKeyFromQt(c.qtKey, c.modifiers, c.text);
        ASSERT_TRUE(session.vnc.KeyEvent(key.Key, ShiftStateFromQt(c.modifiers), key.KeyChar, c.bDown));
        EXPECT_EQ(session.NextClientBytes(8), KeyEventBytes(c.bDown, c.keysym));
    }
}

} // namespace
