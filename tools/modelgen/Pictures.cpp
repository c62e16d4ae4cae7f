/*
 * Draws the pictures printed on the models into Picture canvases and encodes them as PNG. Mark
 * paints the tiled diamond emblem and Word the block lettering; both are built from FillRect calls
 * only, so their edges are anti-aliased by Picture's supersampling.
 */
#include "Models.h"

#include <array>

namespace Tessarine::ModelGen {

namespace {

std::vector<uint8_t> Encode(const Picture& p) {
    return EncodePng(p.Width(), p.Height(), p.Rgba());
}

// A diamond of square tiles, the program's mark, in a box of `size` pixels at (x, y).
void Mark(Picture& p, double x, double y, double size) {
    const Colour palette[4] = {Colour::Hex(0x1F8A8A), Colour::Hex(0xE6B422), Colour::Hex(0xC0392B),
                               Colour::Hex(0xE8E4DA)};
    const double cell = size / 7;
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 7; ++j) {
            // Keeps only cells within Manhattan distance 3 of the centre cell (3, 3): rows of 1,
            // 3, 5, 7, 5, 3 and 1, which makes 25 tiles.
            if (std::abs(i - 3) + std::abs(j - 3) > 3) {
                continue;
            }
            const double gap = cell * 0.09;
            // Each tile shrinks by 9 % of a cell on every side. Its colour cycles with i + 2j, so
            // the centre (3, 3) gets palette[9 % 4], the second colour.
            p.FillRect(x + i * cell + gap, y + j * cell + gap, x + (i + 1) * cell - gap,
                       y + (j + 1) * cell - gap, palette[(i + 2 * j) % 4]);
        }
    }
}

// Letters of the word mark on a 5 × 7 grid, each lit cell one tile.
struct Glyph {
    char letter;
    std::array<const char*, 7> rows;
};

constexpr Glyph Glyphs[] = {
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
};

void Word(Picture& p, const char* word, double x, double y, double cell, const Colour& colour) {
    for (const char* c = word; *c; ++c) {
        // Letters missing from Glyphs draw nothing but still advance the pen.
        for (const Glyph& g : Glyphs) {
            if (g.letter != *c) {
                continue;
            }
            for (int row = 0; row < 7; ++row) {
                for (int column = 0; column < 5; ++column) {
                    if (g.rows[row][column] == '#') {
                        const double gap = cell * 0.1;
                        p.FillRect(x + column * cell + gap, y + row * cell + gap,
                                   x + (column + 1) * cell - gap, y + (row + 1) * cell - gap, colour);
                    }
                }
            }
        }
        // Each letter takes five glyph columns plus one blank. TESSARINE at cell 6.6 spans 8 ×
        // 39.6 + 33 ≈ 350 pixels from x = 136.
        x += 6 * cell;
    }
}

} // namespace

std::vector<uint8_t> BlankLabel() {
    Picture p(320, 320);
    p.FillRect(0, 0, 320, 320, Colour::Hex(0xF2EFE6));
    // The strip that wraps over the disk's top edge (rows 58 to 72).
    p.FillRect(0, 58, 320, 73, Colour::Hex(0xDCD6C8));
    for (int rule : {169, 215, 261}) {
        p.FillRect(22, rule, 298, rule + 1, Colour::Hex(0x283246, 0.22));
    }
    return Encode(p);
}

std::vector<uint8_t> CaseSticker() {
    Picture p(256, 128);
    p.FillRect(0, 0, 256, 128, Colour::Hex(0xF3EEDF));
    p.FillRect(0, 30, 256, 32, Colour::Hex(0xC0392B, 0.8));
    // Rules fall at 50, 68, 86, 104 and 122, each 1.5 pixels high, so the lower pixel row is only
    // partly covered.
    for (int rule = 50; rule < 128; rule += 18) {
        p.FillRect(0, rule, 256, rule + 1.5, Colour::Hex(0x6F8FC8, 0.6));
    }
    p.FillRect(22, 0, 23.5, 128, Colour::Hex(0xC0392B, 0.5));
    Mark(p, 222, 4, 24);
    Word(p, "TESSARINE", 32, 10, 2.4, Colour::Hex(0x283246));
    return Encode(p);
}

std::vector<uint8_t> CaseLogo() {
    // No background fill, so the picture stays transparent outside the tiles, letters and
    // underline.
    Picture p(512, 128);
    Mark(p, 8, 8, 112);
    Word(p, "TESSARINE", 136, 41, 6.6, Colour::Hex(0xE8E4DA, 0.92));
    // The underline runs from y = 96 to 99, below the lettering, which ends at 41 + 7 × 6.6 ≈ 87.
    p.FillRect(136, 96, 490, 99, Colour::Hex(0x1F8A8A, 0.9));
    return Encode(p);
}

} // namespace Tessarine::ModelGen
