// Drawing into a frame buffer: clears, and text from the font in video memory.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/console/display_internal.h"

namespace twk {
namespace {

constexpr float ALPHA_ONE = 128.0f; // the console's alpha for "all source"
constexpr float CHANNEL_MAX = 255.0f;
constexpr float COVERAGE_FULL = 255.0f;
// Most samples a side that a pixel of shrunken text averages.
constexpr int MAX_SAMPLES = 8;

u8 channel(GkColour colour, int index)
{
    return static_cast<u8>(colour >> (8 * index));
}

u8 toChannel(float value)
{
    return static_cast<u8>(std::clamp(std::round(value), 0.0f, CHANNEL_MAX));
}

u8 *pixelAt(const FrameTarget &target, int x, int y)
{
    return target.vram + target.address +
           (static_cast<size_t>(y) * target.width + static_cast<size_t>(x)) * PIXEL_BYTES;
}

// The texels of one glyph's box as they lie in video memory (0 outside it),
// rows top first.
std::vector<u8> glyphTexels(const u8 *vram, const RomFont &font, u32 fontAddress,
                            const RomGlyph &glyph)
{
    std::vector<u8> texels(static_cast<size_t>(glyph.width) * glyph.height);
    for (int y = 0; y < glyph.height; ++y)
        for (int x = 0; x < glyph.width; ++x) {
            size_t offset = fontAddress + (static_cast<size_t>(glyph.y) + static_cast<size_t>(y)) *
                                              font.atlasWidth +
                            glyph.x + static_cast<size_t>(x);
            texels[static_cast<size_t>(y) * glyph.width + static_cast<size_t>(x)] =
                offset < VRAM_BYTES ? vram[offset] : 0;
        }
    return texels;
}

// Samples a glyph's texels.
class GlyphSampler {
public:
    GlyphSampler(const std::vector<u8> &texels, const RomGlyph &glyph)
        : texels_(texels), glyph_(glyph)
    {
    }

    // Coverage (0..255) at a point of the glyph's box, in texels from its
    // top-left corner, filtered between the four nearest texels.
    float at(float u, float v) const
    {
        float fu = u - 0.5f, fv = v - 0.5f;
        float x0 = std::floor(fu), y0 = std::floor(fv);
        float tx = fu - x0, ty = fv - y0;
        int x = static_cast<int>(x0), y = static_cast<int>(y0);
        float top = texel(x, y) * (1 - tx) + texel(x + 1, y) * tx;
        float bottom = texel(x, y + 1) * (1 - tx) + texel(x + 1, y + 1) * tx;
        return top * (1 - ty) + bottom * ty;
    }

private:
    float texel(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= glyph_.width || y >= glyph_.height)
            return 0.0f;
        return texels_[static_cast<size_t>(y) * glyph_.width + static_cast<size_t>(x)];
    }

    const std::vector<u8> &texels_;
    const RomGlyph &glyph_;
};

const RomGlyph &glyphFor(const RomFont &font, unsigned char c)
{
    if (c < font.firstChar || c > font.lastChar)
        c = '?';
    return font.glyphs[c - font.firstChar];
}

// Where and how a glyph is drawn (floats by their bits).
struct GlyphPlace {
    const RomGlyph *glyph;
    u32 fontAddress;
    u32 left, top, scale, alpha;
    int frameWidth, frameHeight;
    bool operator==(const GlyphPlace &) const = default;
};

struct GlyphPlaceHash {
    size_t operator()(const GlyphPlace &place) const
    {
        size_t h = std::hash<const void *>()(place.glyph);
        for (u32 part : {place.fontAddress, place.left, place.top, place.scale, place.alpha,
                         static_cast<u32>(place.frameWidth), static_cast<u32>(place.frameHeight)})
            h = h * 1000003u ^ part;
        return h;
    }
};

// What a glyph drawn at one place does to the frame: for each pixel of its
// clipped box, how far the pixel moves towards the ink (0: untouched). A
// screen redrawn every frame draws the same glyphs at the same places, so
// each is sampled once and kept, with the texels it was sampled from: it is
// used again only while video memory still holds those texels.
struct GlyphCover {
    std::vector<u8> texels;
    int x0, y0, x1, y1;
    std::vector<float> weights; // (x1 - x0) * (y1 - y0), rows top first
};

// Glyph covers kept per drawing thread; beyond this many the store starts afresh.
constexpr size_t GLYPH_COVER_LIMIT = 4096;

u32 bitsOf(float value)
{
    u32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Samples the glyph over its box clipped to a frame of width x height.
void sampleCover(GlyphCover &cover, const RomGlyph &glyph, int width, int height, float left,
                 float top, float scale, float alpha)
{
    GlyphSampler sampler(cover.texels, glyph);
    cover.x0 = std::max(0, static_cast<int>(std::floor(left)));
    cover.y0 = std::max(0, static_cast<int>(std::floor(top)));
    cover.x1 = std::min(width, static_cast<int>(std::ceil(left + glyph.width * scale)));
    cover.y1 = std::min(height, static_cast<int>(std::ceil(top + glyph.height * scale)));
    int samples = std::clamp(static_cast<int>(std::ceil(1.0f / scale)), 1, MAX_SAMPLES);
    cover.weights.clear();
    for (int y = cover.y0; y < cover.y1; ++y) {
        for (int x = cover.x0; x < cover.x1; ++x) {
            float sum = 0.0f;
            for (int j = 0; j < samples; ++j) {
                float v = (y + (j + 0.5f) / samples - top) / scale;
                for (int i = 0; i < samples; ++i)
                    sum += sampler.at((x + (i + 0.5f) / samples - left) / scale, v);
            }
            cover.weights.push_back(sum / (samples * samples) / COVERAGE_FULL * alpha);
        }
    }
}

// The cover of a glyph drawn at (left, top), sampled now or kept from before.
const GlyphCover &coverOf(const FrameTarget &target, const RomFont &font, u32 fontAddress,
                          const RomGlyph &glyph, float left, float top, float scale, float alpha)
{
    thread_local std::unordered_map<GlyphPlace, GlyphCover, GlyphPlaceHash> kept;
    const GlyphPlace place{&glyph,        fontAddress,  bitsOf(left),  bitsOf(top),
                           bitsOf(scale), bitsOf(alpha), target.width, target.height};
    std::vector<u8> texels = glyphTexels(target.vram, font, fontAddress, glyph);
    auto found = kept.find(place);
    if (found == kept.end()) {
        if (kept.size() >= GLYPH_COVER_LIMIT)
            kept.clear();
        found = kept.emplace(place, GlyphCover{}).first;
    } else if (found->second.texels == texels) {
        return found->second;
    }
    GlyphCover &cover = found->second;
    cover.texels = std::move(texels);
    sampleCover(cover, glyph, target.width, target.height, left, top, scale, alpha);
    return cover;
}

// One glyph with its box's top-left at (left, top) pixels, `scale` pixels a texel.
void drawGlyph(const FrameTarget &target, const RomFont &font, const DrawCommand &command,
               const RomGlyph &glyph, float left, float top, float scale)
{
    float alpha = channel(command.colour, ALPHA_BYTE) / ALPHA_ONE;
    float ink[3];
    for (int c = 0; c < 3; ++c)
        ink[c] = std::min(CHANNEL_MAX, CHANNEL_MAX * channel(command.colour, c) / ALPHA_ONE);
    const GlyphCover &cover =
        coverOf(target, font, command.fontAddress, glyph, left, top, scale, alpha);
    const float *weight = cover.weights.data();
    for (int y = cover.y0; y < cover.y1; ++y) {
        for (int x = cover.x0; x < cover.x1; ++x, ++weight) {
            if (*weight <= 0.0f)
                continue;
            u8 *pixel = pixelAt(target, x, y);
            for (int c = 0; c < 3; ++c)
                pixel[c] = toChannel(pixel[c] + (ink[c] - pixel[c]) * *weight);
        }
    }
}

} // namespace

void drawClear(const FrameTarget &target, GkColour colour)
{
    // One word a pixel; a 24-bit frame keeps its alpha bytes.
    constexpr u32 RGB_MASK = 0x00FFFFFF;
    const u32 word = static_cast<u32>(colour);
    const bool keepAlpha = target.psm != GK_PSM_CT32;
    const size_t count = static_cast<size_t>(target.width) * static_cast<size_t>(target.height);
    u8 *pixel = pixelAt(target, 0, 0);
    // Two plain loops that the compiler turns into vector stores.
    if (!keepAlpha) {
        for (size_t i = 0; i < count; ++i)
            std::memcpy(pixel + i * PIXEL_BYTES, &word, sizeof word);
        return;
    }
    const u32 colourBits = word & RGB_MASK;
    for (size_t i = 0; i < count; ++i) {
        u32 value;
        std::memcpy(&value, pixel + i * PIXEL_BYTES, sizeof value);
        value = (value & ~RGB_MASK) | colourBits;
        std::memcpy(pixel + i * PIXEL_BYTES, &value, sizeof value);
    }
}

std::vector<float> textLineWidths(const RomFont &font, const std::string &text, float scale,
                                  float spacing)
{
    float pitch = scale / font.texelsPerPixel * spacing / GK_FONT_SPACING_NATURAL;
    std::vector<float> widths(1, 0.0f);
    for (unsigned char c : text) {
        if (c == '\n')
            widths.push_back(0.0f);
        else
            widths.back() += glyphFor(font, c).advance64 / 64.0f * pitch;
    }
    return widths;
}

void drawText(const FrameTarget &target, const RomFont &font, const DrawCommand &command)
{
    float pixelsPerTexel = command.scale / font.texelsPerPixel;
    if (!(pixelsPerTexel > 0.0f))
        return;
    float pitch = pixelsPerTexel * command.spacing / GK_FONT_SPACING_NATURAL;
    std::vector<float> widths = textLineWidths(font, command.text, command.scale, command.spacing);

    size_t line = 0;
    auto lineStart = [&](size_t index) {
        float x = command.x;
        if (command.align == GK_ALIGN_CENTRE)
            x -= widths[index] / 2;
        else if (command.align == GK_ALIGN_RIGHT)
            x -= widths[index];
        return x;
    };
    float pen = lineStart(0);
    for (unsigned char c : command.text) {
        if (c == '\n') {
            pen = lineStart(++line);
            continue;
        }
        const RomGlyph &glyph = glyphFor(font, c);
        float baseline = command.y + (line * font.cellTexels + font.ascentTexels) * pixelsPerTexel;
        if (glyph.width > 0)
            drawGlyph(target, font, command, glyph, pen + glyph.left * pixelsPerTexel,
                      baseline - glyph.top * pixelsPerTexel, pixelsPerTexel);
        pen += glyph.advance64 / 64.0f * pitch;
    }
}

} // namespace twk
