// Textures in video memory: uploads, and textured sprites by the kit's pixel rules.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/console/display_internal.h"

namespace twk {
namespace {

constexpr int PIXEL_BYTES = 4;
constexpr int RGB_CHANNELS = 3;
constexpr int ALPHA_BYTE = 3;
constexpr int CHANNEL_MAX = 255;
constexpr int ALPHA_SHIFT = 7;    // x / 128: the console's alpha scale
constexpr u8 ALPHA_OPAQUE = 0x80; // texels of a 24-bit texture, Ad of a 24-bit frame
constexpr u32 PER_PIXEL_BLEND_BIT = 0x80;

// Texture coordinates in 1/256 texel; bilinear weights in 1/256.
constexpr int SUBTEXEL_BITS = 8;
constexpr int SUBTEXEL_ONE = 1 << SUBTEXEL_BITS;
constexpr int SUBTEXEL_HALF = SUBTEXEL_ONE / 2;
constexpr int SUBTEXEL_MASK = SUBTEXEL_ONE - 1;
constexpr int WEIGHT_BITS = 2 * SUBTEXEL_BITS;
constexpr int WEIGHT_ROUNDING = 1 << (WEIGHT_BITS - 1);

// The fields of the GS alpha register.
constexpr int BLEND_FIELD_BITS = 2;
constexpr u32 BLEND_FIELD_MASK = 3;
constexpr int BLEND_A_SHIFT = 0, BLEND_B_SHIFT = 2, BLEND_C_SHIFT = 4, BLEND_D_SHIFT = 6;
constexpr int BLEND_FIX_SHIFT = 32;
constexpr u32 BLEND_FIX_MASK = 0xFF;
static_assert(BLEND_B_SHIFT == BLEND_A_SHIFT + BLEND_FIELD_BITS);

// The texels a column (or row) of pixels samples: the nearest texel, or the
// pair whose centres surround the sample point and the second one's weight.
struct Sample {
    int first;
    int second;
    int weight; // of `second`, 0..SUBTEXEL_ONE
};

constexpr int MAX_SPAN = SCREEN_WIDTH > SCREEN_HEIGHT ? SCREEN_WIDTH : SCREEN_HEIGHT;

int clampIndex(std::int64_t index, int size)
{
    return static_cast<int>(std::clamp<std::int64_t>(index, 0, size - 1));
}

// Pixels [first, last) along one axis whose centres lie in [p1, p2).
void coveredSpan(double p1, double p2, int limit, int *first, int *last)
{
    *first = static_cast<int>(std::max(0.0, std::ceil(p1 - 0.5)));
    *last = static_cast<int>(std::min(static_cast<double>(limit), std::ceil(p2 - 0.5)));
}

// The samples of pixels [first, last) along one axis of a sprite.
void sampleSpan(double p1, double p2, double t1, double t2, int first, int last, int size,
                bool bilinear, Sample *out)
{
    const double scale = (t2 - t1) / (p2 - p1);
    for (int p = first; p < last; ++p) {
        const double t = t1 + (p + 0.5 - p1) * scale;
        const auto fixed = static_cast<std::int64_t>(std::floor(t * SUBTEXEL_ONE));
        Sample &s = out[p - first];
        if (bilinear) {
            const std::int64_t left = fixed - SUBTEXEL_HALF;
            const std::int64_t index = left >> SUBTEXEL_BITS;
            s.first = clampIndex(index, size);
            s.second = clampIndex(index + 1, size);
            s.weight = static_cast<int>(left & SUBTEXEL_MASK);
        } else {
            s.first = s.second = clampIndex(fixed >> SUBTEXEL_BITS, size);
            s.weight = 0;
        }
    }
}

struct Texel {
    int c[RGB_CHANNELS];
    int a;
};

class TextureReader {
public:
    TextureReader(const u8 *vram, const TextureView &texture)
        : base_(vram + texture.address),
          stride_(static_cast<size_t>(texture.bufferWidth) * GK_BUFFER_WIDTH_UNIT * PIXEL_BYTES),
          opaque_(texture.psm == GK_PSM_CT24)
    {
    }

    const u8 *row(int y) const { return base_ + static_cast<size_t>(y) * stride_; }

    Texel at(const u8 *row, int x) const
    {
        const u8 *t = row + static_cast<size_t>(x) * PIXEL_BYTES;
        return {{t[0], t[1], t[2]}, opaque_ ? ALPHA_OPAQUE : t[ALPHA_BYTE]};
    }

    Texel filtered(const u8 *row0, const u8 *row1, const Sample &sx, int wy) const
    {
        const int w11 = sx.weight * wy;
        const int w10 = (SUBTEXEL_ONE - sx.weight) * wy;
        const int w01 = sx.weight * (SUBTEXEL_ONE - wy);
        const int w00 = (SUBTEXEL_ONE - sx.weight) * (SUBTEXEL_ONE - wy);
        const Texel t00 = at(row0, sx.first), t01 = at(row0, sx.second);
        const Texel t10 = at(row1, sx.first), t11 = at(row1, sx.second);
        Texel out;
        for (int c = 0; c < RGB_CHANNELS; ++c)
            out.c[c] = (t00.c[c] * w00 + t01.c[c] * w01 + t10.c[c] * w10 + t11.c[c] * w11 +
                        WEIGHT_ROUNDING) >>
                       WEIGHT_BITS;
        out.a = (t00.a * w00 + t01.a * w01 + t10.a * w10 + t11.a * w11 + WEIGHT_ROUNDING) >>
                WEIGHT_BITS;
        return out;
    }

private:
    const u8 *base_;
    size_t stride_;
    bool opaque_;
};

// The per-sprite part of the pixel pipeline: modulate, test, blend, write.
class PixelPipeline {
public:
    PixelPipeline(const SpriteCommand &sprite, s32 framePsm)
        : blending_(sprite.blending), perPixel_(sprite.perPixel), test_(sprite.alphaTest),
          frameAlpha_(framePsm == GK_PSM_CT32)
    {
        for (int c = 0; c < RGB_CHANNELS; ++c)
            colour_[c] = static_cast<int>((sprite.colour >> (8 * c)) & CHANNEL_MAX);
        colour_[ALPHA_BYTE] = static_cast<int>((sprite.colour >> (8 * ALPHA_BYTE)) & CHANNEL_MAX);
        auto field = [&](int shift) {
            return static_cast<int>((sprite.blend >> shift) & BLEND_FIELD_MASK);
        };
        a_ = field(BLEND_A_SHIFT);
        b_ = field(BLEND_B_SHIFT);
        c_ = field(BLEND_C_SHIFT);
        d_ = field(BLEND_D_SHIFT);
        fix_ = static_cast<int>((sprite.blend >> BLEND_FIX_SHIFT) & BLEND_FIX_MASK);
    }

    void put(u8 *pixel, const Texel &texel) const
    {
        const int as = std::min(CHANNEL_MAX, (texel.a * colour_[ALPHA_BYTE]) >> ALPHA_SHIFT);
        if (test_ && as == 0)
            return;
        const bool blend = blending_ && (!perPixel_ || (as & PER_PIXEL_BLEND_BIT));
        const int ad = frameAlpha_ ? pixel[ALPHA_BYTE] : ALPHA_OPAQUE;
        const int weight = c_ == GK_BLEND_AS ? as : c_ == GK_BLEND_AD ? ad : fix_;
        for (int c = 0; c < RGB_CHANNELS; ++c) {
            const int cs = std::min(CHANNEL_MAX, (texel.c[c] * colour_[c]) >> ALPHA_SHIFT);
            int out = cs;
            if (blend) {
                const int values[] = {cs, pixel[c], 0, 0};
                out = (((values[a_] - values[b_]) * weight) >> ALPHA_SHIFT) + values[d_];
                out = std::clamp(out, 0, CHANNEL_MAX);
            }
            pixel[c] = static_cast<u8>(out);
        }
        if (frameAlpha_)
            pixel[ALPHA_BYTE] = static_cast<u8>(as);
    }

private:
    int colour_[PIXEL_BYTES];
    bool blending_, perPixel_, test_, frameAlpha_;
    int a_, b_, c_, d_, fix_;
};

// True when every texel of the texture lies inside video memory.
bool textureFits(const TextureView &t)
{
    if (t.width == 0 || t.height == 0 || t.bufferWidth == 0)
        return false;
    const std::uint64_t stride =
        static_cast<std::uint64_t>(t.bufferWidth) * GK_BUFFER_WIDTH_UNIT * PIXEL_BYTES;
    const std::uint64_t end = t.address + (t.height - 1) * stride +
                              static_cast<std::uint64_t>(t.width) * PIXEL_BYTES;
    return end <= VRAM_BYTES;
}

} // namespace

void executeUpload(u8 *vram, const UploadCommand &upload)
{
    const TextureView &t = upload.texture;
    const bool rgb = t.psm == GK_PSM_CT24;
    const size_t sourcePixelBytes = rgb ? RGB_CHANNELS : PIXEL_BYTES;
    const std::uint64_t stride =
        static_cast<std::uint64_t>(t.bufferWidth) * GK_BUFFER_WIDTH_UNIT * PIXEL_BYTES;
    const u8 *source = upload.pixels;
    for (u32 y = 0; y < t.height; ++y, source += t.width * sourcePixelBytes) {
        const std::uint64_t start = t.address + y * stride;
        if (start >= VRAM_BYTES)
            break;
        // Only whole pixels that lie inside video memory are written.
        const u32 room = static_cast<u32>((VRAM_BYTES - start) / PIXEL_BYTES);
        const u32 count = std::min(t.width, room);
        u8 *target = vram + start;
        if (!rgb) {
            std::memcpy(target, source, static_cast<size_t>(count) * PIXEL_BYTES);
            continue;
        }
        const u8 *s = source;
        for (u32 x = 0; x < count; ++x, s += RGB_CHANNELS, target += PIXEL_BYTES) {
            target[0] = s[0];
            target[1] = s[1];
            target[2] = s[2];
        }
    }
}

void drawSprite(const FrameTarget &target, const SpriteCommand &sprite)
{
    const TextureView &texture = sprite.texture;
    if (!textureFits(texture))
        return;
    SpriteCorners k = sprite.corners;
    if (k.x2 < k.x1) {
        std::swap(k.x1, k.x2);
        std::swap(k.u1, k.u2);
    }
    if (k.y2 < k.y1) {
        std::swap(k.y1, k.y2);
        std::swap(k.v1, k.v2);
    }
    int x0, x1, y0, y1;
    coveredSpan(k.x1, k.x2, target.width, &x0, &x1);
    coveredSpan(k.y1, k.y2, target.height, &y0, &y1);
    if (x0 >= x1 || y0 >= y1)
        return;

    const bool bilinear = texture.filter == GK_FILTER_LINEAR;
    std::array<Sample, MAX_SPAN> columns, rows;
    sampleSpan(k.x1, k.x2, k.u1, k.u2, x0, x1, static_cast<int>(texture.width), bilinear,
               columns.data());
    sampleSpan(k.y1, k.y2, k.v1, k.v2, y0, y1, static_cast<int>(texture.height), bilinear,
               rows.data());

    const TextureReader reader(target.vram, texture);
    const PixelPipeline pipeline(sprite, target.psm);
    const size_t frameStride = static_cast<size_t>(target.width) * PIXEL_BYTES;
    u8 *frameRow = target.vram + target.address + static_cast<size_t>(y0) * frameStride;
    for (int y = y0; y < y1; ++y, frameRow += frameStride) {
        const Sample &sy = rows[static_cast<size_t>(y - y0)];
        const u8 *row0 = reader.row(sy.first);
        u8 *pixel = frameRow + static_cast<size_t>(x0) * PIXEL_BYTES;
        if (bilinear) {
            const u8 *row1 = reader.row(sy.second);
            for (int x = x0; x < x1; ++x, pixel += PIXEL_BYTES)
                pipeline.put(pixel, reader.filtered(row0, row1, columns[static_cast<size_t>(
                                                                    x - x0)],
                                                    sy.weight));
        } else {
            for (int x = x0; x < x1; ++x, pixel += PIXEL_BYTES)
                pipeline.put(pixel, reader.at(row0, columns[static_cast<size_t>(x - x0)].first));
        }
    }
}

} // namespace twk
