/*
 * Turns ASCII-art glyph strings into a compile-time table of bit rows, then answers per-pixel
 * queries and paints text into an RgbImage by looking each character up in that table. makeGlyph
 * runs at compile time for every entry of kGlyphs. glyphFor maps small letters to capitals and
 * falls back to the '?' entry. glyphPixel, drawText and textWidth all read the same row bits, with
 * the leftmost column in bit kGlyphWidth - 1.
 */
#include "tools/demo/BitmapFont.h"

#include <algorithm>
#include <array>

namespace demo {

namespace {

// One character's bitmap: rows[y] holds that row's pixels, so with a width of 5 each row uses only
// bits 0 to 4.
struct Glyph {
    char c;
    std::array<uint8_t, kGlyphHeight> rows; // bit 4 is the leftmost column
};

// Seven rows of five characters, '#' for a set pixel, read top to bottom.
constexpr Glyph makeGlyph(char c, const char (&art)[kGlyphWidth * kGlyphHeight + 1]) {
    // Every row starts at zero, so only '#' characters set bits and any other character in the art
    // leaves its pixel clear.
    Glyph g{c, {}};
    // The art is read row by row at index y * kGlyphWidth + x. In the second row (y = 1), the
    // third column (x = 2) is art[7] and, when it is '#', becomes bit 2 (value 4) of rows[1].
    for (int y = 0; y < kGlyphHeight; ++y)
        for (int x = 0; x < kGlyphWidth; ++x)
            if (art[y * kGlyphWidth + x] == '#') g.rows[size_t(y)] |= uint8_t(1u << (kGlyphWidth - 1 - x));
    return g;
}

// clang-format off
constexpr Glyph kGlyphs[] = {
    makeGlyph(' ', "..................................."),
    makeGlyph('0', ".###.#...##..###.#.###..##...#.###."),
    makeGlyph('1', "..#...##....#....#....#....#...###."),
    makeGlyph('2', ".###.#...#....#...#...#...#...#####"),
    makeGlyph('3', "#####...#...#.....#.....##...#.###."),
    makeGlyph('4', "...#...##..#.#.#..#.#####...#....#."),
    makeGlyph('5', "######....####.....#....##...#.###."),
    makeGlyph('6', "..##..#...#....####.#...##...#.###."),
    makeGlyph('7', "#####....#...#...#...#....#....#..."),
    makeGlyph('8', ".###.#...##...#.###.#...##...#.###."),
    makeGlyph('9', ".###.#...##...#.####....#...#..##.."),
    makeGlyph('A', ".###.#...##...#######...##...##...#"),
    makeGlyph('B', "####.#...##...#####.#...##...#####."),
    makeGlyph('C', ".###.#...##....#....#....#...#.###."),
    makeGlyph('D', "###..#..#.#...##...##...##..#.###.."),
    makeGlyph('E', "######....#....####.#....#....#####"),
    makeGlyph('F', "######....#....####.#....#....#...."),
    makeGlyph('G', ".###.#...##....#.####...##...#.####"),
    makeGlyph('H', "#...##...##...#######...##...##...#"),
    makeGlyph('I', ".###...#....#....#....#....#...###."),
    makeGlyph('J', "..###...#....#....#....#.#..#..##.."),
    makeGlyph('K', "#...##..#.#.#..##...#.#..#..#.#...#"),
    makeGlyph('L', "#....#....#....#....#....#....#####"),
    makeGlyph('M', "#...###.###.#.##.#.##...##...##...#"),
    makeGlyph('N', "#...##...###..##.#.##..###...##...#"),
    makeGlyph('O', ".###.#...##...##...##...##...#.###."),
    makeGlyph('P', "####.#...##...#####.#....#....#...."),
    makeGlyph('Q', ".###.#...##...##...##.#.##..#..##.#"),
    makeGlyph('R', "####.#...##...#####.#.#..#..#.#...#"),
    makeGlyph('S', ".#####....#.....###.....#....#####."),
    makeGlyph('T', "#####..#....#....#....#....#....#.."),
    makeGlyph('U', "#...##...##...##...##...##...#.###."),
    makeGlyph('V', "#...##...##...##...##...#.#.#...#.."),
    makeGlyph('W', "#...##...##...##.#.##.#.##.#.#.#.#."),
    makeGlyph('X', "#...##...#.#.#...#...#.#.#...##...#"),
    makeGlyph('Y', "#...##...#.#.#...#....#....#....#.."),
    makeGlyph('Z', "#####....#...#...#...#...#....#####"),
    makeGlyph(':', ".......#....#.........#....#......."),
    makeGlyph('.', "..........................##...##.."),
    makeGlyph(',', ".....................##....#...#..."),
    makeGlyph('-', "...............#####..............."),
    makeGlyph('+', ".......#....#..#####..#....#......."),
    makeGlyph('=', "..........#####.....#####.........."),
    makeGlyph('/', ".........#...#...#...#...#........."),
    makeGlyph('(', "...#...#...#....#....#.....#.....#."),
    makeGlyph(')', ".#.....#.....#....#....#...#...#..."),
    makeGlyph('!', "..#....#....#....#....#.........#.."),
    makeGlyph('?', ".###.#...#....#...#...#.........#.."),
    makeGlyph('\'', "..#....#...#......................."),
    makeGlyph('#', ".#.#..#.#.#####.#.#.#####.#.#..#.#."),
    makeGlyph('%', "##...##..#...#...#...#...#..##...##"),
    makeGlyph('*', ".......#..#.#.#.###.#.#.#..#......."),
    makeGlyph('_', "..............................#####"),
};
// clang-format on

const Glyph& glyphFor(char c) {
    // Small letters map to capitals by offset, so 'q' looks up 'Q'; all other characters are
    // searched as they are.
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // Linear search over the table; the first entry with a matching character wins.
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return g;
    // Characters not in the table draw as the '?' glyph; the recursion ends at once because '?' is
    // in kGlyphs.
    return glyphFor('?');
}

} // namespace

bool glyphPixel(char c, int x, int y) {
    // Coordinates outside the glyph box read as unset instead of indexing past rows.
    if (x < 0 || x >= kGlyphWidth || y < 0 || y >= kGlyphHeight) return false;
    return (glyphFor(c).rows[size_t(y)] >> (kGlyphWidth - 1 - x)) & 1u;
}

void drawText(fakerfb::RgbImage& img, int x, int y, std::string_view text, uint32_t colour, int scale) {
    for (char c : text) {
        const Glyph& g = glyphFor(c);
        for (int gy = 0; gy < kGlyphHeight; ++gy)
            for (int gx = 0; gx < kGlyphWidth; ++gx) {
                // Only set font pixels paint; clear ones leave the image as it was, so the text
                // has no background.
                if (!((g.rows[size_t(gy)] >> (kGlyphWidth - 1 - gx)) & 1u)) continue;
                // Each font pixel covers scale columns clamped to the image. At x = -4, scale 3,
                // gx = 1 the span is -1 to 2, so x0 = 0, x1 = 2 and only columns 0 and 1 are
                // painted; a span wholly outside gives x0 >= x1 and paints nothing.
                const int x0 = std::max(0, x + gx * scale), x1 = std::min(img.width, x + (gx + 1) * scale);
                const int y0 = std::max(0, y + gy * scale), y1 = std::min(img.height, y + (gy + 1) * scale);
                for (int py = y0; py < y1; ++py)
                    for (int px = x0; px < x1; ++px)
                        img.at(px, py) = colour;
            }
        // Moves on by the glyph plus one blank column, 6 * scale pixels, whether or not the
        // character landed inside the image.
        x += kGlyphAdvance * scale;
    }
}

int textWidth(std::string_view text, int scale) {
    // n characters take n advances minus the trailing blank column: "AB" at scale 2 is (2 * 6 - 1)
    // * 2 = 22 pixels, and an empty string is 0 instead of -scale.
    return text.empty() ? 0 : (int(text.size()) * kGlyphAdvance - 1) * scale;
}

} // namespace demo
