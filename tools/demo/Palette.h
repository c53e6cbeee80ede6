// The 256-colour map served to viewers in colour-map mode: a 6 x 6 x 6 colour cube (indexes 0 to 215)
// followed by 40 greys between the cube's own greys (216 to 255), and the quantiser onto it.
#pragma once

#include "tests/fakeserver/RfbEncode.h"

#include <array>
#include <cstdint>
#include <vector>

namespace demo {

class Palette {
  public:
    static constexpr int kSize = 256;

    Palette();

    // 0x00RRGGBB of entry i.
    uint32_t colour(int i) const { return colours_[size_t(i)]; }
    // The entry nearest (by Euclidean distance in RGB) to 0x00RRGGBB.
    uint8_t nearest(uint32_t rgb) const;
    // The picture with every pixel replaced by its nearest entry.
    fakerfb::IndexedImage quantise(const fakerfb::RgbImage& img) const;
    // The palette as SetColourMapEntries wants it: 16-bit channels.
    std::vector<fakerfb::Rgb16> entries() const;

  private:
    std::array<uint32_t, kSize> colours_{};
    std::array<uint8_t, 256> cubeLevel_{};          // channel value -> nearest cube level 0..5
    std::array<uint8_t, 3 * 255 + 1> greyForSum_{}; // r + g + b -> nearest grey entry
};

// One palette for the whole server; built on first use.
const Palette& demoPalette();

} // namespace demo
