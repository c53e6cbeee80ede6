// The Qt key to virtual-key code table.
#include "ui/KeyTable.h"

#include <algorithm>
#include <span>

namespace {

// A run of consecutive Qt keys whose codes are consecutive too; a single key has First == Last.
struct TKeyRange {
    int First;
    int Last;
    quint16 FirstCode;
};

constexpr TKeyRange Key(int qtKey, quint16 code) {
    return {qtKey, qtKey, code};
}

// Keys on the numeric keypad, consulted only while Qt reports Qt::KeypadModifier. The keypad's Enter
// carries the code of the main Return key and needs no entry here.
constexpr TKeyRange KeypadKeys[] = {
    {Qt::Key_0, Qt::Key_9, 96}, // VK_NUMPAD0..VK_NUMPAD9
    Key(Qt::Key_Asterisk, 106), // VK_MULTIPLY
    Key(Qt::Key_Plus, 107),     // VK_ADD
    Key(Qt::Key_Comma, 108),    // VK_SEPARATOR, the decimal key of layouts that write a comma
    Key(Qt::Key_Minus, 109),    // VK_SUBTRACT
    Key(Qt::Key_Period, 110),   // VK_DECIMAL
    Key(Qt::Key_Slash, 111),    // VK_DIVIDE
    // With NumLock off the digit keys move the cursor. Windows gives them the codes of the main
    // navigation keys; X has keysyms of their own, which tell the server the key is on the keypad.
    Key(Qt::Key_Home, 0xFF95),            // KP_Home
    {Qt::Key_Left, Qt::Key_Down, 0xFF96}, // KP_Left, KP_Up, KP_Right, KP_Down
    Key(Qt::Key_PageUp, 0xFF9A),          // KP_Prior
    Key(Qt::Key_PageDown, 0xFF9B),        // KP_Next
    Key(Qt::Key_End, 0xFF9C),             // KP_End
    Key(Qt::Key_Clear, 0xFF9D),           // KP_Begin, the keypad's 5
    Key(Qt::Key_Insert, 0xFF9E),          // KP_Insert
    Key(Qt::Key_Delete, 0xFF9F),          // KP_Delete
};

// Every other key. Qt names a printable key by the character it produced, so both characters of one
// key of a US keyboard lead to the code of that key.
constexpr TKeyRange MainKeys[] = {
    // Letters, digits and the space bar carry their ASCII codes.
    {Qt::Key_A, Qt::Key_Z, 65},
    {Qt::Key_0, Qt::Key_9, 48},
    Key(Qt::Key_Space, 32),
    // The digit row with Shift held.
    Key(Qt::Key_ParenRight, 48),
    Key(Qt::Key_Exclam, 49),
    Key(Qt::Key_At, 50),
    Key(Qt::Key_NumberSign, 51),
    Key(Qt::Key_Dollar, 52),
    Key(Qt::Key_Percent, 53),
    Key(Qt::Key_AsciiCircum, 54),
    Key(Qt::Key_Ampersand, 55),
    Key(Qt::Key_Asterisk, 56),
    Key(Qt::Key_ParenLeft, 57),
    // Punctuation: the OEM codes of a US keyboard, unshifted and shifted character.
    Key(Qt::Key_Semicolon, 186),
    Key(Qt::Key_Colon, 186),
    Key(Qt::Key_Equal, 187),
    Key(Qt::Key_Plus, 187),
    Key(Qt::Key_Comma, 188),
    Key(Qt::Key_Less, 188),
    Key(Qt::Key_Minus, 189),
    Key(Qt::Key_Underscore, 189),
    Key(Qt::Key_Period, 190),
    Key(Qt::Key_Greater, 190),
    Key(Qt::Key_Slash, 191),
    Key(Qt::Key_Question, 191),
    Key(Qt::Key_QuoteLeft, 192),
    Key(Qt::Key_AsciiTilde, 192),
    Key(Qt::Key_BracketLeft, 219),
    Key(Qt::Key_BraceLeft, 219),
    Key(Qt::Key_Backslash, 220),
    Key(Qt::Key_Bar, 220),
    Key(Qt::Key_BracketRight, 221),
    Key(Qt::Key_BraceRight, 221),
    Key(Qt::Key_Apostrophe, 222),
    Key(Qt::Key_QuoteDbl, 222),
    // Named keys, each of which the engine sends as its own keysym.
    Key(Qt::Key_Backspace, 8),
    Key(Qt::Key_Tab, 9),
    Key(Qt::Key_Backtab, 9), // Shift+Tab
    Key(Qt::Key_Return, 13),
    Key(Qt::Key_Enter, 13), // the keypad's Enter
    Key(Qt::Key_Shift, 16),
    Key(Qt::Key_Control, 17),
    Key(Qt::Key_Alt, 18),
    Key(Qt::Key_Pause, 19),
    Key(Qt::Key_CapsLock, 20),
    Key(Qt::Key_Escape, 27),
    Key(Qt::Key_PageUp, 33),
    Key(Qt::Key_PageDown, 34),
    Key(Qt::Key_End, 35),
    Key(Qt::Key_Home, 36),
    Key(Qt::Key_Left, 37),
    Key(Qt::Key_Up, 38),
    Key(Qt::Key_Right, 39),
    Key(Qt::Key_Down, 40),
    Key(Qt::Key_Print, 42),
    Key(Qt::Key_Insert, 45),
    Key(Qt::Key_Delete, 46),
    Key(Qt::Key_Super_L, 91),
    Key(Qt::Key_Meta, 91), // Meta_L, which some X keymaps put on the left Windows key
    Key(Qt::Key_Super_R, 92),
    Key(Qt::Key_Menu, 93),
    {Qt::Key_F1, Qt::Key_F12, 112},
    Key(Qt::Key_NumLock, 144),
    Key(Qt::Key_ScrollLock, 145),
    // Keys without a virtual-key code, as their X keysyms. AltGr is ISO_Level3_Shift, never Alt: a
    // remote program that saw Alt with the "@" of AltGr+Q would take it for a menu shortcut.
    Key(Qt::Key_AltGr, 0xFE03),
    // Qt numbers its dead keys in X's order: dead_grave 0xFE50 and on, dead_a 0xFE80 and on,
    // dead_lowline 0xFE90 and on. The server composes them with the next key.
    {Qt::Key_Dead_Grave, Qt::Key_Dead_Currency, 0xFE50},
    {Qt::Key_Dead_a, Qt::Key_Dead_Greek, 0xFE80},
    {Qt::Key_Dead_Lowline, Qt::Key_Dead_Longsolidusoverlay, 0xFE90},
    Key(Qt::Key_Multi_key, 0xFF20), // Compose
    Key(Qt::Key_Clear, 0xFF0B),
    {Qt::Key_F13, Qt::Key_F35, 0xFFCA},
};

// The code of `qtKey` in `table`, or 0.
quint16 Lookup(std::span<const TKeyRange> table, int qtKey) {
    const auto found = std::find_if(table.begin(), table.end(), [qtKey](const TKeyRange& range) {
        return qtKey >= range.First && qtKey <= range.Last;
    });
    return found == table.end() ? 0 : quint16(found->FirstCode + (qtKey - found->First));
}

// The character `text` holds when it holds exactly one, else 0.
char32_t SingleCharacter(const QString& text) {
    if (text.size() == 1 && !text[0].isSurrogate()) return text[0].unicode();
    if (text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return 0;
}

} // namespace

quint16 VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::KeypadModifier) {
        if (const quint16 code = Lookup(KeypadKeys, qtKey)) return code;
    }
    return Lookup(MainKeys, qtKey);
}

TVirtualKey VirtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text) {
    return {VirtualKeyCode(qtKey, modifiers), SingleCharacter(text)};
}

TShiftState ShiftStateFromQt(Qt::KeyboardModifiers modifiers) {
    TShiftState shift = 0;
    if (modifiers & Qt::ShiftModifier) shift |= ssShift;
    if (modifiers & Qt::AltModifier) shift |= ssAlt;
    if (modifiers & Qt::ControlModifier) shift |= ssCtrl;
    return shift;
}
