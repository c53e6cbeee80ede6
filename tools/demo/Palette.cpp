#include "tools/demo/Palette.h"

#include <cstdlib>

namespace demo {

namespace {

constexpr int kCubeSide = 6;
constexpr int kCubeStep = 51; // 255 / (kCubeSide - 1)
constexpr int kCubeEntries = kCubeSide * kCubeSide * kCubeSide;
constexpr int kExtraGreys = Palette::kSize - kCubeEntries;

constexpr uint32_t rgb(int r, int g, int b) {
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

int distanceSquared(uint32_t a, uint32_t b) {
    const int dr = int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF);
    const int dg = int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF);
    const int db = int(a & 0xFF) - int(b & 0xFF);
    return dr * dr + dg * dg + db * db;
}

} // namespace

Palette::Palette() {
    for (int r = 0; r < kCubeSide; ++r)
        for (int g = 0; g < kCubeSide; ++g)
            for (int b = 0; b < kCubeSide; ++b)
                colours_[size_t(r * 36 + g * 6 + b)] = rgb(r * kCubeStep, g * kCubeStep, b * kCubeStep);
    // Greys evenly between black and white; with 41 steps none falls on a cube grey (multiples of 51).
    for (int i = 0; i < kExtraGreys; ++i) {
        const int v = (i + 1) * 255 / (kExtraGreys + 1);
        colours_[size_t(kCubeEntries + i)] = rgb(v, v, v);
    }
    for (int c = 0; c < 256; ++c)
        cubeLevel_[size_t(c)] = uint8_t((c + kCubeStep / 2) / kCubeStep);
    // For a grey (v, v, v) the distance to (r, g, b) grows with |3v - (r + g + b)|, so the nearest
    // grey depends on the sum alone.
    for (int sum = 0; sum <= 3 * 255; ++sum) {
        int best = 0, bestDistance = 1 << 30;
        for (int i = 0; i < kSize; ++i) {
            const uint32_t c = colours_[size_t(i)];
            const int v = int(c & 0xFF);
            if (c != rgb(v, v, v)) continue;
            const int distance = std::abs(3 * v - sum);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        greyForSum_[size_t(sum)] = uint8_t(best);
    }
}

uint8_t Palette::nearest(uint32_t colour) const {
    const int r = int(colour >> 16 & 0xFF), g = int(colour >> 8 & 0xFF), b = int(colour & 0xFF);
    // Within the cube the nearest entry takes the nearest level of each channel; a grey may still be
    // nearer for unsaturated colours.
    const int cube = cubeLevel_[size_t(r)] * 36 + cubeLevel_[size_t(g)] * 6 + cubeLevel_[size_t(b)];
    const int grey = greyForSum_[size_t(r + g + b)];
    const uint32_t rgbOnly = colour & 0xFFFFFF;
    return uint8_t(distanceSquared(rgbOnly, colours_[size_t(grey)]) <
                           distanceSquared(rgbOnly, colours_[size_t(cube)])
                       ? grey
                       : cube);
}

fakerfb::IndexedImage Palette::quantise(const fakerfb::RgbImage& img) const {
    fakerfb::IndexedImage out(img.width, img.height);
    // Pictures are made of runs of one colour: quantise each run once.
    uint32_t lastColour = ~0u;
    uint8_t lastIndex = 0;
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        if (img.pixels[i] != lastColour) {
            lastColour = img.pixels[i];
            lastIndex = nearest(lastColour);
        }
        out.pixels[i] = lastIndex;
    }
    return out;
}

std::vector<fakerfb::Rgb16> Palette::entries() const {
    std::vector<fakerfb::Rgb16> out;
    out.reserve(kSize);
    // 8-bit channels widen to 16 bits by repeating the byte, so 0xFF becomes 0xFFFF.
    for (uint32_t c : colours_)
        out.push_back({uint16_t((c >> 16 & 0xFF) * 0x101), uint16_t((c >> 8 & 0xFF) * 0x101),
                       uint16_t((c & 0xFF) * 0x101)});
    return out;
}

const Palette& demoPalette() {
    static const Palette palette;
    return palette;
}

} // namespace demo
