// A 5 x 7 pixel font built into the server: digits, capital letters and common punctuation. Small
// letters are drawn as capitals; characters it does not have are drawn as '?'.
#pragma once

#include "tests/fakeserver/RfbEncode.h"

#include <cstdint>
#include <string_view>

namespace demo {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
// Horizontal distance from one character to the next at scale 1: the glyph and one blank column.
inline constexpr int kGlyphAdvance = kGlyphWidth + 1;

// Whether pixel (x, y) of the glyph for `c` is set; x in 0..4, y in 0..6.
bool glyphPixel(char c, int x, int y);

// Draws `text` with its top-left corner at (x, y), each font pixel as a scale x scale square. Pixels
// outside the picture are skipped.
void drawText(fakerfb::RgbImage& img, int x, int y, std::string_view text, uint32_t colour, int scale);

// Width in pixels of `text` drawn at `scale`, without the blank column after the last character.
int textWidth(std::string_view text, int scale);

} // namespace demo
