// Qt key events as the engine's KeyEvent takes them: a Windows virtual-key code, the character the
// key produced and the modifier state.
//
// The engine picks the keysym from these three (a fixed keysym for named keys, the character for
// printable ones, the key code with Control held). Qt reports the key by what it produced on the
// current layout (Key_Exclam for Shift+1), so the table maps such keys back to the code of the key
// that carries them on a US keyboard, the way a Windows virtual-key code names the physical key.
#pragma once

#include "engine/VNCProto.h"

#include <QString>
#include <Qt>

struct TVirtualKey {
    quint16 Key = 0;      // Windows virtual-key code; 0 when Qt's key has none
    char16_t KeyChar = 0; // the one UTF-16 unit the key produced, or 0
    bool operator==(const TVirtualKey&) const = default;
};

// The virtual-key code of a Qt key, or 0. Keypad digits and operators count as keypad keys only when
// `modifiers` holds Qt::KeypadModifier. Keys that are neither printable nor among the engine's named keys
// (AltGr, dead keys, multimedia keys, F13 and up, Clear) get 0: given their Windows code, the engine
// would send that number itself as a keysym.
quint16 VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);

// Key code and character of one key event. `text` is QKeyEvent::text(): the character is taken when
// it is exactly one UTF-16 unit.
TVirtualKey VirtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);

// The engine's modifier set from Qt's.
TShiftState ShiftStateFromQt(Qt::KeyboardModifiers modifiers);
