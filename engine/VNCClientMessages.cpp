// What the client sends and when: SetEncodings, SetPixelFormat, KeyEvent, PointerEvent and
// SetDesktopSize. Their bytes are TMsgWriter's.
#include "engine/EncodingTypes.h"
#include "engine/VNCProto.h"

#include <xkbcommon/xkbcommon.h>

namespace {

// Keysyms of keys whose virtual-key code alone decides what is sent.
quint16 FixedKeysym(quint16 key) {
    switch (key) {
    case 8:
        return 0xFF08; // BackSpace
    case 9:
        return 0xFF09; // Tab
    case 13:
        return 0xFF0D; // Return
    case 19:
        return 0xFF13; // Pause
    case 20:
        return 0xFFE5; // Caps_Lock
    case 27:
        return 0xFF1B; // Escape
    case 33:
        return 0xFF55; // Prior
    case 34:
        return 0xFF56; // Next
    case 35:
        return 0xFF57; // End
    case 36:
        return 0xFF50; // Home
    case 37:
        return 0xFF51; // Left
    case 38:
        return 0xFF52; // Up
    case 39:
        return 0xFF53; // Right
    case 40:
        return 0xFF54; // Down
    case 42:
        return 0xFF61; // Print
    case 45:
        return 0xFF63; // Insert
    case 46:
        return 0xFFFF; // Delete
    case 91:
        return 0xFFEB; // Super_L
    case 92:
        return 0xFFEC; // Super_R
    case 93:
        return 0xFF67; // Menu
    case 144:
        return 0xFF7F; // Num_Lock
    case 145:
        return 0xFF14; // Scroll_Lock
    default:
        break;
    }
    if (key >= 112 && key <= 123) return quint16(key + 0xFF4E); // F1..F12
    return 0;
}

constexpr quint16 VkShift = 16, VkControl = 17, VkMenu = 18;
// Windows numbers its virtual keys below 0x100.
constexpr quint16 LastVirtualKey = 0xFF;
constexpr quint32 KeysymShiftL = 0xFFE1, KeysymControlL = 0xFFE3, KeysymAltL = 0xFFE9;

// The keysym of a character. Latin-1 characters are their own keysyms. Above them X has keysyms of
// its own for many scripts (Cyrillic "zhe" is 0x6D6, not 0x436), and every other character has its
// Unicode keysym, 0x01000000 + code point; libxkbcommon knows both. 0 for what is not a character
// (a lone surrogate).
quint32 CharacterKeysym(char32_t ch) {
    if (ch <= 0xFF) return ch;
    // Older libxkbcommon gives surrogates a Unicode keysym too.
    if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) return 0;
    return xkb_utf32_to_keysym(ch);
}

// A compression level or JPEG quality that can be offered.
bool IsLevel(int level) {
    return level >= 0 && level <= Encoding::MaxLevel;
}

} // namespace

void AddCardinal(int position, QByteArray& buffer, quint32 value) {
    buffer[position] = char(value >> 24);
    buffer[position + 1] = char(value >> 16);
    buffer[position + 2] = char(value >> 8);
    buffer[position + 3] = char(value);
}

QList<qint32> TVNCProto::OfferedEncodings() const {
    const TConnectionOptions& o = FOptions;
    QList<qint32> encodings;
    if (o.Tight && !o.PreferZRLE) encodings << Encoding::Tight;
    if (o.ZRLE) encodings << Encoding::ZRLE;
    if (o.Tight && o.PreferZRLE) encodings << Encoding::Tight;
    if (o.Hextile) encodings << Encoding::Hextile;
    if (o.RRE) encodings << Encoding::RRE;
    if (o.CopyRect) encodings << Encoding::CopyRect;
    encodings << Encoding::Raw;
    // The pseudo-encodings follow the real ones, each only when its choice is on, so that with every
    // choice at its default the list is the plain one of the four encodings above. A level outside 0 to
    // 9 offers nothing: added to the base number it would name another pseudo-encoding.
    if (IsLevel(o.CompressLevel)) encodings << Encoding::CompressLevel0 + o.CompressLevel;
    if (IsLevel(o.JPEGQuality)) encodings << Encoding::QualityLevel0 + o.JPEGQuality;
    if (o.RemoteCursor) encodings << Encoding::Cursor;
    if (o.DesktopResize)
        encodings << Encoding::DesktopSize << Encoding::ExtendedDesktopSize << Encoding::DesktopName;
    if (o.ContinuousUpdates) encodings << Encoding::ContinuousUpdates << Encoding::Fence;
    if (o.UnicodeClipboard) encodings << Encoding::ExtendedClipboard;
    // Last: it only tells the server that a Tight update may end early, and means nothing without Tight.
    if (o.Tight) encodings << Encoding::LastRect;
    return encodings;
}

bool TVNCProto::SetEncodings() {
    if (!wskCli.IsOpen()) return false;
    const QList<qint32> encodings = OfferedEncodings();
    EndContinuousBeforeWithdrawing(encodings);
    FWriter.WriteSetEncodings(encodings);
    bEncodingsSet = true;
    FollowOffers(encodings);
    FReader.SetExtendedClipboardOffered(FOptions.UnicodeClipboard);
    // A server that no longer hears the offer no longer speaks the extended messages.
    if (!FOptions.UnicodeClipboard) bExtClipActive = false;
    return true;
}

bool TVNCProto::SetPixelFormat() {
    if (!Connected()) return false;
    if (!bContinuousActive) {
        // Requested updates: the next answer comes in the new format.
        ApplyWirePixelFormat(FTrueColor);
        FWriter.WritePixelFormat(FTrueColor);
        return true;
    }
    // Pushed updates: pixels already on their way keep the old format, up to the EndOfContinuousUpdates
    // of a pause sent just before the SetPixelFormat; updates resume after it.
    if (!FormatPending()) bWireTrueColour = FBitsPerPixel == 32;
    if (bContinuousEndAsked) {
        // They are ending already, and the offer may be withdrawn: the end's EndOfContinuousUpdates
        // marks the switch, and no pause is sent.
        for (auto m = FEndMarkers.rbegin(); m != FEndMarkers.rend(); ++m)
            if (m->kind == TEndMarker::End) {
                m->format = FTrueColor ? 1 : 0;
                break;
            }
        FWriter.WritePixelFormat(FTrueColor);
        return true;
    }
    WriteEnableContinuousUpdates(false);
    FEndMarkers.append(TEndMarker{TEndMarker::Pause, FTrueColor ? 1 : 0});
    FWriter.WritePixelFormat(FTrueColor);
    WriteEnableContinuousUpdates(true);
    return true;
}

bool TVNCProto::KeyEvent(quint16 Key, TShiftState Shift, char32_t KeyChar, bool bDown) {
    if (!Connected()) return false;
    WriteKeyEvent(KeysymFor(Key, Shift, KeyChar, bDown), bDown);
    return true;
}

quint32 TVNCProto::KeysymFor(quint16 Key, TShiftState Shift, char32_t KeyChar, bool bDown) {
    if (Key == VkShift || Key == VkControl || Key == VkMenu) {
        // A release sends what the press sent, so the server never sees a key stuck down.
        quint32& last = Key == VkShift ? FLastShift : Key == VkControl ? FLastCtrl : FLastAlt;
        if (bDown) last = Key == VkShift ? KeysymShiftL : Key == VkControl ? KeysymControlL : KeysymAltL;
        return last;
    }
    if (const quint16 fixed = FixedKeysym(Key)) return fixed;
    // Beyond the virtual-key codes Key is a keysym already (AltGr, a dead key), which neither Control
    // nor a character may turn into another.
    if (Key > LastVirtualKey) return Key;
    if (Shift & ssCtrl) {
        if (KeyChar <= 26) return KeyChar + 0x60; // Ctrl+letter arrives as a control character
        // A key with no virtual-key code, such as a letter of another script, is named by its character.
        if (Key == 0) return CharacterKeysym(KeyChar);
        return Key > 122 ? Key & 0x7F : Key;
    }
    return KeyChar != 0 ? CharacterKeysym(KeyChar) : Key;
}

bool TVNCProto::SendKeysym(quint32 Keysym, bool bDown) {
    if (!Connected()) return false;
    WriteKeyEvent(Keysym, bDown);
    return true;
}

void TVNCProto::WriteKeyEvent(quint32 Keysym, bool bDown) {
    FWriter.WriteKeyEvent(Keysym, bDown);
    NoteUserAction();
}

bool TVNCProto::SetDesktopSize(int width, int height) {
    if (!Connected() || FDesktopScreens.isEmpty() || !IsAcceptedDesktopSize(width, height)) return false;
    if (width == Width() && height == Height()) return false;
    FWriter.WriteSetDesktopSize(width, height, FDesktopScreens.first().id);
    return true;
}

bool TVNCProto::PointerEvent(quint8 Button, int x, int y) {
    if (!Connected()) return false;
    FWriter.WritePointerEvent(Button, x, y);
    // A move alone is no action: it comes many times a second and answers nothing the user waits for.
    if (Button != iLastButtons) NoteUserAction();
    iLastButtons = Button;
    return true;
}
