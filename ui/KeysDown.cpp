#include "ui/KeysDown.h"

#include <array>

namespace {

// Shift_L, Shift_R, Control_L, Control_R, Alt_L, Alt_R.
constexpr std::array<quint32, 6> ModifierKeysyms = {0xFFE1, 0xFFE2, 0xFFE3, 0xFFE4, 0xFFE9, 0xFFEA};

} // namespace

void TKeysDown::Press(quint32 scanCode, const TKeysymOf& keysymOf) {
    const auto held = scanCode != 0 ? FDown.find(scanCode) : FDown.end();
    const quint32 keysym = held != FDown.end() ? held->second : keysymOf();
    if (keysym == 0) return;
    // Only a press the server has seen needs a release later.
    if (FSend(keysym, true) && scanCode != 0) FDown[scanCode] = keysym;
}

void TKeysDown::Release(quint32 scanCode, const TKeysymOf& keysymOf) {
    quint32 keysym;
    if (const auto held = FDown.find(scanCode); scanCode != 0 && held != FDown.end()) {
        keysym = held->second;
        FDown.erase(held);
    } else {
        keysym = keysymOf();
    }
    if (keysym != 0) FSend(keysym, false);
}

void TKeysDown::ReleaseAll() {
    // Taken first: a send that fails half way must not leave keys behind to be released twice.
    std::map<quint32, quint32> down;
    down.swap(FDown);
    for (const auto& [scanCode, keysym] : down)
        FSend(keysym, false);
}

void TKeysDown::ReleaseAllAndModifiers() {
    ReleaseAll();
    for (const quint32 keysym : ModifierKeysyms)
        FSend(keysym, false);
}
