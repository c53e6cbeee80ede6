// Qt key events as the engine's KeyEvent takes them: a Windows virtual-key code (or, for a key that has
// none, its X keysym), the character the key produced and the modifier state.
//
// The engine picks the keysym from these three (a fixed keysym for named keys, the character for
// printable ones, the key code with Control held). Qt reports the key by what it produced on the
// current layout (Key_Exclam for Shift+1), so the table maps such keys back to the code of the key
// that carries them on a US keyboard, the way a Windows virtual-key code names the physical key.
// Keys that Windows has no code for but X has a keysym for (AltGr, dead keys, the keypad's keys with
// NumLock off, Compose, F13 and up) carry that keysym, which the engine sends as it is.
#pragma once

#include "engine/VNCProto.h"

#include <QString>
#include <Qt>

struct TVirtualKey {
    quint16 Key = 0;      // Windows virtual-key code, or the X keysym of a key without one; 0 for neither
    char32_t KeyChar = 0; // the one character the key produced, or 0
    bool operator==(const TVirtualKey&) const = default;
};

// The virtual-key code or keysym of a Qt key, or 0. Keys count as keypad keys only when `modifiers`
// holds Qt::KeypadModifier. Keys that are neither printable nor have a code or keysym here (multimedia
// keys, Hyper) get 0: given their Windows code, the engine would send that number itself as a keysym.
quint16 VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);

// Key code and character of one key event. `text` is QKeyEvent::text(): the character is taken when
// it is exactly one character (one UTF-16 unit, or a surrogate pair).
TVirtualKey VirtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);

// The engine's modifier set from Qt's.
TShiftState ShiftStateFromQt(Qt::KeyboardModifiers modifiers);
