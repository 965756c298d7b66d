// The ROM font "FONTM" as the build rasterises it (tools/fontgen).
#pragma once

#include <cstdint>

namespace twk {

struct RomGlyph {
    std::uint16_t x, y;          // top-left of the glyph's box in the atlas, texels
    std::uint16_t width, height; // size of the box, texels; 0 for a glyph without ink
    std::int16_t left;           // from the pen to the box's left edge, texels
    std::int16_t top;            // from the baseline up to the box's top edge, texels
    std::uint32_t advance64;     // pen advance, 1/64 texel
};

struct RomFont {
    const char *name;
    // One byte of coverage (0 none to 255 full) per texel, rows top first.
    std::uint32_t atlasWidth;
    std::uint32_t atlasHeight;
    // The atlas is this many texels to a pixel of the font drawn at scale 1.
    std::uint32_t texelsPerPixel;
    // Line height, and the top of a line to its baseline, texels.
    std::uint32_t cellTexels;
    std::uint32_t ascentTexels;
    std::uint32_t firstChar;
    std::uint32_t lastChar;
    const RomGlyph *glyphs; // lastChar - firstChar + 1 of them
    const std::uint8_t *atlas;
};

extern const RomFont romFontFontm;

} // namespace twk
