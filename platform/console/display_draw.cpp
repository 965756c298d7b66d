// Drawing into a frame buffer: clears, and text from the font in video memory.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/console/display_internal.h"

namespace twk {
namespace {

constexpr int PIXEL_BYTES = 4;
constexpr int ALPHA_BYTE = 3;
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

// Samples one glyph of the atlas that lies in video memory.
class GlyphSampler {
public:
    GlyphSampler(const u8 *vram, const RomFont &font, u32 fontAddress, const RomGlyph &glyph)
        : vram_(vram), font_(font), address_(fontAddress), glyph_(glyph)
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
        size_t offset = address_ + (static_cast<size_t>(glyph_.y) + static_cast<size_t>(y)) *
                                       font_.atlasWidth +
                        glyph_.x + static_cast<size_t>(x);
        return offset < VRAM_BYTES ? vram_[offset] : 0.0f;
    }

    const u8 *vram_;
    const RomFont &font_;
    u32 address_;
    const RomGlyph &glyph_;
};

const RomGlyph &glyphFor(const RomFont &font, unsigned char c)
{
    if (c < font.firstChar || c > font.lastChar)
        c = '?';
    return font.glyphs[c - font.firstChar];
}

// One glyph with its box's top-left at (left, top) pixels, `scale` pixels a texel.
void drawGlyph(const FrameTarget &target, const RomFont &font, const DrawCommand &command,
               const RomGlyph &glyph, float left, float top, float scale)
{
    GlyphSampler sampler(target.vram, font, command.fontAddress, glyph);
    int x0 = std::max(0, static_cast<int>(std::floor(left)));
    int y0 = std::max(0, static_cast<int>(std::floor(top)));
    int x1 = std::min(target.width, static_cast<int>(std::ceil(left + glyph.width * scale)));
    int y1 = std::min(target.height, static_cast<int>(std::ceil(top + glyph.height * scale)));
    int samples = std::clamp(static_cast<int>(std::ceil(1.0f / scale)), 1, MAX_SAMPLES);
    float alpha = channel(command.colour, ALPHA_BYTE) / ALPHA_ONE;
    float ink[3];
    for (int c = 0; c < 3; ++c)
        ink[c] = std::min(CHANNEL_MAX, CHANNEL_MAX * channel(command.colour, c) / ALPHA_ONE);

    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            float sum = 0.0f;
            for (int j = 0; j < samples; ++j) {
                float v = (y + (j + 0.5f) / samples - top) / scale;
                for (int i = 0; i < samples; ++i)
                    sum += sampler.at((x + (i + 0.5f) / samples - left) / scale, v);
            }
            float weight = sum / (samples * samples) / COVERAGE_FULL * alpha;
            if (weight <= 0.0f)
                continue;
            u8 *pixel = pixelAt(target, x, y);
            for (int c = 0; c < 3; ++c)
                pixel[c] = toChannel(pixel[c] + (ink[c] - pixel[c]) * weight);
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
