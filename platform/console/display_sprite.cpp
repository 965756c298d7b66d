// Textures in video memory: uploads, and textured sprites by the kit's pixel rules.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/console/display_internal.h"

namespace twk {
namespace {

constexpr int RGB_CHANNELS = 3;
constexpr int CHANNEL_MAX = 255;
constexpr int ALPHA_SHIFT = 7;    // x / 128: the console's alpha scale
constexpr u8 ALPHA_OPAQUE = 0x80; // texels of a 24-bit texture, Ad of a 24-bit frame
constexpr u32 PER_PIXEL_BLEND_BIT = 0x80;
// A pixel as one word: its alpha byte.
constexpr u32 ALPHA_LANE = 0xFF000000;
constexpr int ALPHA_BITS_SHIFT = 24;
constexpr int NEUTRAL_SHADE = 0x80; // a sprite colour channel that keeps the texel's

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
    int offset; // of `first` in bytes along a row
};

// The untinted rows' vectors: four pixels' bytes, and their channels widened
// to 16 bits (a channel times an alpha of at most 128 fits one).
constexpr int FAST_PIXELS = 4;
using FastBytes = u8 __attribute__((vector_size(FAST_PIXELS * PIXEL_BYTES)));
using FastLanes = u16 __attribute__((vector_size(FAST_PIXELS * PIXEL_BYTES * sizeof(u16))));
constexpr u16 LANE_ALL = 0xFFFF;

// A word in every pixel of a vector.
FastBytes repeated(u32 word)
{
    FastBytes bytes;
    for (int i = 0; i < FAST_PIXELS; ++i)
        std::memcpy(reinterpret_cast<u8 *>(&bytes) + i * PIXEL_BYTES, &word, sizeof word);
    return bytes;
}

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
        s.offset = s.first * PIXEL_BYTES;
    }
}

// A texel or pixel as one word: the bytes red, green, blue, alpha.
u32 loadWord(const u8 *p)
{
    u32 word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

void storeWord(u8 *p, u32 word)
{
    std::memcpy(p, &word, sizeof word);
}

// Red and blue, or green and alpha, in the two 32-bit halves of a 64-bit
// word: the filter's weighted sums fit each half.
u64 spreadRedBlue(u32 word)
{
    return (word & CHANNEL_MAX) | (static_cast<u64>((word >> 16) & CHANNEL_MAX) << 32);
}

u64 spreadGreenAlpha(u32 word)
{
    return ((word >> 8) & CHANNEL_MAX) | (static_cast<u64>(word >> ALPHA_BITS_SHIFT) << 32);
}

u32 gather(u64 redBlue, u64 greenAlpha)
{
    constexpr u64 LOW = CHANNEL_MAX;
    return static_cast<u32>(redBlue & LOW) | static_cast<u32>(((redBlue >> 32) & LOW) << 16) |
           static_cast<u32>((greenAlpha & LOW) << 8) |
           static_cast<u32>(((greenAlpha >> 32) & LOW) << ALPHA_BITS_SHIFT);
}

class TextureReader {
public:
    TextureReader(const u8 *vram, const TextureView &texture)
        : base_(vram + texture.address),
          stride_(static_cast<size_t>(texture.bufferWidth) * GK_BUFFER_WIDTH_UNIT * PIXEL_BYTES),
          keep_(texture.psm == GK_PSM_CT24 ? ~ALPHA_LANE : ~0u),
          alpha_(texture.psm == GK_PSM_CT24 ? static_cast<u32>(ALPHA_OPAQUE) << ALPHA_BITS_SHIFT
                                            : 0u)
    {
    }

    const u8 *row(int y) const { return base_ + static_cast<size_t>(y) * stride_; }

    // A texel word as read from video memory: a 24-bit texel gets alpha 128.
    [[gnu::always_inline]] u32 texel(u32 word) const { return (word & keep_) | alpha_; }
    u32 keptBits() const { return keep_; }
    u32 alphaBits() const { return alpha_; }

    // The texel at a byte offset of a row.
    [[gnu::always_inline]] u32 at(const u8 *row, int offset) const
    {
        return texel(loadWord(row + offset));
    }

    // The four texels around the sample point, weighted, rounded to nearest.
    [[gnu::always_inline]] u32 filtered(const u8 *row0, const u8 *row1, const Sample &sx,
                                        int wy) const
    {
        const u64 wx1 = static_cast<u64>(sx.weight), wx0 = SUBTEXEL_ONE - wx1;
        const u64 wy1 = static_cast<u64>(wy), wy0 = SUBTEXEL_ONE - wy1;
        const u64 w00 = wx0 * wy0, w01 = wx1 * wy0, w10 = wx0 * wy1, w11 = wx1 * wy1;
        const int second = sx.second * PIXEL_BYTES;
        const u32 t00 = at(row0, sx.offset), t01 = at(row0, second);
        const u32 t10 = at(row1, sx.offset), t11 = at(row1, second);
        constexpr u64 ROUNDING = WEIGHT_ROUNDING | (static_cast<u64>(WEIGHT_ROUNDING) << 32);
        const u64 redBlue = spreadRedBlue(t00) * w00 + spreadRedBlue(t01) * w01 +
                            spreadRedBlue(t10) * w10 + spreadRedBlue(t11) * w11 + ROUNDING;
        const u64 greenAlpha = spreadGreenAlpha(t00) * w00 + spreadGreenAlpha(t01) * w01 +
                               spreadGreenAlpha(t10) * w10 + spreadGreenAlpha(t11) * w11 +
                               ROUNDING;
        return gather(redBlue >> WEIGHT_BITS, greenAlpha >> WEIGHT_BITS);
    }

private:
    const u8 *base_;
    size_t stride_;
    u32 keep_;
    u32 alpha_;
};

// The blending a sprite uses.
enum class BlendKind { REPLACE, SPRITE_OVER, FRAME_OVER, GENERAL };

BlendKind blendKind(const SpriteCommand &sprite)
{
    if (!sprite.blending)
        return BlendKind::REPLACE;
    if (sprite.perPixel)
        return BlendKind::GENERAL;
    if (sprite.blend == GK_BLEND_SPRITE_OVER)
        return BlendKind::SPRITE_OVER;
    if (sprite.blend == GK_BLEND_FRAME_OVER)
        return BlendKind::FRAME_OVER;
    return BlendKind::GENERAL;
}

u8 clampChannel(int value)
{
    return static_cast<u8>(std::clamp(value, 0, CHANNEL_MAX));
}

// The per-sprite part of the pixel pipeline: modulate, test, blend, write,
// a row of texels at a time.
//
// The menus' sprites are untinted (0x80 in every colour channel) and replace
// the frame or blend "sprite over" or "frame over" it. Those rows are drawn
// a few pixels at a time in vectors of 16-bit lanes, without branches;
// blending needs every modulated alpha of the row to be at most 128. There
// (A - B) x As / 128 + B, rounded down, equals (A x As + B x (128 - As)) / 128,
// rounded down: a weighted sum of non-negative values that fits a lane.
// Every other row goes through the rules a channel at a time.
class PixelPipeline {
public:
    PixelPipeline(const SpriteCommand &sprite, s32 framePsm)
        : kind_(blendKind(sprite)), blending_(sprite.blending), perPixel_(sprite.perPixel),
          test_(sprite.alphaTest), frameAlpha_(framePsm == GK_PSM_CT32)
    {
        for (int c = 0; c < PIXEL_BYTES; ++c)
            colour_[c] = static_cast<int>((sprite.colour >> (8 * c)) & CHANNEL_MAX);
        const bool neutral = colour_[0] == NEUTRAL_SHADE && colour_[1] == NEUTRAL_SHADE &&
                             colour_[2] == NEUTRAL_SHADE;
        fast_ = neutral && kind_ != BlendKind::GENERAL;
        // The largest texel alpha whose modulated alpha is at most 128.
        const int alpha = colour_[ALPHA_BYTE];
        constexpr int BEYOND_OPAQUE = (ALPHA_OPAQUE + 1) << ALPHA_SHIFT;
        alphaLimit_ = alpha == 0 ? CHANNEL_MAX
                                 : std::min(CHANNEL_MAX, (BEYOND_OPAQUE - 1) / alpha);
        auto field = [&](int shift) {
            return static_cast<int>((sprite.blend >> shift) & BLEND_FIELD_MASK);
        };
        a_ = field(BLEND_A_SHIFT);
        b_ = field(BLEND_B_SHIFT);
        c_ = field(BLEND_C_SHIFT);
        d_ = field(BLEND_D_SHIFT);
        fix_ = static_cast<int>((sprite.blend >> BLEND_FIX_SHIFT) & BLEND_FIX_MASK);
    }

    // Draws `count` texels, one word each as the reader gives them, into the
    // pixels of a row of the frame from `pixels` on.
    void drawRow(u8 *pixels, const u8 *texels, int count, const TextureReader &reader) const
    {
        if (fast_) {
            switch (kind_) {
            case BlendKind::REPLACE:
                return fastRow<BlendKind::REPLACE>(pixels, texels, count, reader);
            case BlendKind::SPRITE_OVER:
                if (alphasWithinLimit(texels, count, reader))
                    return fastRow<BlendKind::SPRITE_OVER>(pixels, texels, count, reader);
                break;
            case BlendKind::FRAME_OVER:
                if (alphasWithinLimit(texels, count, reader))
                    return fastRow<BlendKind::FRAME_OVER>(pixels, texels, count, reader);
                break;
            case BlendKind::GENERAL:
                break;
            }
        }
        for (int i = 0; i < count; ++i)
            put(pixels + i * PIXEL_BYTES, reader.texel(loadWord(texels + i * PIXEL_BYTES)));
    }

private:
    bool alphasWithinLimit(const u8 *texels, int count, const TextureReader &reader) const
    {
        if (alphaLimit_ == CHANNEL_MAX)
            return true;
        if (reader.alphaBits() != 0) // a 24-bit texture's
            return (reader.alphaBits() >> ALPHA_BITS_SHIFT) <= static_cast<u32>(alphaLimit_);
        // The largest byte in each place of a vector, then of the alpha places.
        FastBytes largest{}, bytes;
        int i = 0;
        for (; i + FAST_PIXELS <= count; i += FAST_PIXELS) {
            std::memcpy(&bytes, texels + i * PIXEL_BYTES, sizeof bytes);
            largest = largest > bytes ? largest : bytes;
        }
        int alpha = 0;
        for (int k = 0; k < FAST_PIXELS; ++k)
            alpha = std::max(alpha, static_cast<int>(largest[k * PIXEL_BYTES + ALPHA_BYTE]));
        for (; i < count; ++i)
            alpha = std::max(alpha, static_cast<int>(texels[i * PIXEL_BYTES + ALPHA_BYTE]));
        return alpha <= alphaLimit_;
    }

    // FAST_PIXELS pixels at a time, a channel in each 16-bit lane.
    template <BlendKind kind>
    void fastRow(u8 *pixels, const u8 *texels, int count, const TextureReader &reader) const
    {
        const FastBytes keep = repeated(reader.keptBits()), alpha = repeated(reader.alphaBits());
        int i = 0;
        for (; i + FAST_PIXELS <= count; i += FAST_PIXELS)
            fastPixels<kind>(pixels + i * PIXEL_BYTES, texels + i * PIXEL_BYTES, keep, alpha);
        if (i == count)
            return;
        // The row's last pixels, drawn in a copy padded with the last one.
        u8 pixel[FAST_PIXELS * PIXEL_BYTES], texel[FAST_PIXELS * PIXEL_BYTES];
        const int left = count - i;
        for (int k = 0; k < FAST_PIXELS; ++k) {
            const int from = (i + std::min(k, left - 1)) * PIXEL_BYTES;
            std::memcpy(pixel + k * PIXEL_BYTES, pixels + from, PIXEL_BYTES);
            std::memcpy(texel + k * PIXEL_BYTES, texels + from, PIXEL_BYTES);
        }
        fastPixels<kind>(pixel, texel, keep, alpha);
        std::memcpy(pixels + i * PIXEL_BYTES, pixel, static_cast<size_t>(left) * PIXEL_BYTES);
    }

    template <BlendKind kind>
    [[gnu::always_inline]] void fastPixels(u8 *pixels, const u8 *texels, FastBytes keep,
                                           FastBytes alpha) const
    {
        FastBytes bytes;
        std::memcpy(&bytes, texels, sizeof bytes);
        const FastLanes texel = __builtin_convertvector((bytes & keep) | alpha, FastLanes);
        std::memcpy(&bytes, pixels, sizeof bytes);
        const FastLanes frame = __builtin_convertvector(bytes, FastLanes);
        // Each pixel's alpha in all four of its lanes, modulated.
        static_assert(FAST_PIXELS == 4, "the lanes below name four pixels");
        FastLanes as = __builtin_shufflevector(texel, texel, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11,
                                               11, 15, 15, 15, 15);
        as = as * static_cast<u16>(colour_[ALPHA_BYTE]) >> ALPHA_SHIFT;
        FastLanes drawn;
        if constexpr (kind == BlendKind::REPLACE) {
            as = as < CHANNEL_MAX ? as : CHANNEL_MAX;
            drawn = texel;
        } else {
            const FastLanes over = kind == BlendKind::SPRITE_OVER ? texel : frame;
            const FastLanes under = kind == BlendKind::SPRITE_OVER ? frame : texel;
            drawn = (over * as + under * (ALPHA_OPAQUE - as)) >> ALPHA_SHIFT;
        }
        // The alpha lanes take As (32-bit frame) or keep the frame's (24-bit).
        const FastLanes alphaLanes = {0, 0, 0, LANE_ALL, 0, 0, 0, LANE_ALL,
                                      0, 0, 0, LANE_ALL, 0, 0, 0, LANE_ALL};
        drawn = (drawn & ~alphaLanes) | ((frameAlpha_ ? as : frame) & alphaLanes);
        // The alpha test keeps the frame where the sprite is invisible.
        if (test_) {
            const FastLanes invisible = as == 0;
            drawn = (frame & invisible) | (drawn & ~invisible);
        }
        bytes = __builtin_convertvector(drawn, FastBytes);
        std::memcpy(pixels, &bytes, sizeof bytes);
    }

    // Every case, one channel at a time.
    void put(u8 *pixel, u32 texel) const
    {
        const int ta = static_cast<int>(texel >> ALPHA_BITS_SHIFT);
        const int as = std::min(CHANNEL_MAX, (ta * colour_[ALPHA_BYTE]) >> ALPHA_SHIFT);
        if (test_ && as == 0)
            return;
        int cs[RGB_CHANNELS];
        for (int c = 0; c < RGB_CHANNELS; ++c) {
            const int t = static_cast<int>((texel >> (8 * c)) & CHANNEL_MAX);
            cs[c] = std::min(CHANNEL_MAX, (t * colour_[c]) >> ALPHA_SHIFT);
        }
        const bool blend = blending_ && (!perPixel_ || (as & PER_PIXEL_BLEND_BIT));
        const int ad = frameAlpha_ ? pixel[ALPHA_BYTE] : ALPHA_OPAQUE;
        const int weight = c_ == GK_BLEND_AS ? as : c_ == GK_BLEND_AD ? ad : fix_;
        for (int c = 0; c < RGB_CHANNELS; ++c) {
            if (!blend) {
                pixel[c] = static_cast<u8>(cs[c]);
                continue;
            }
            const int values[] = {cs[c], pixel[c], 0, 0};
            pixel[c] =
                clampChannel((((values[a_] - values[b_]) * weight) >> ALPHA_SHIFT) + values[d_]);
        }
        if (frameAlpha_)
            pixel[ALPHA_BYTE] = static_cast<u8>(as);
    }

    BlendKind kind_;
    int colour_[PIXEL_BYTES];
    bool fast_, blending_, perPixel_, test_, frameAlpha_;
    int alphaLimit_;
    int a_, b_, c_, d_, fix_;
};

// True when the columns take the texels of one run of a row in order: the
// sprite is drawn one to one across, and a row can be read where it lies.
bool columnsInOrder(const Sample *columns, int count)
{
    for (int i = 1; i < count; ++i)
        if (columns[i].offset != columns[0].offset + i * PIXEL_BYTES)
            return false;
    return true;
}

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
        // A 24-bit pixel fills the low three bytes of its word: four pixels
        // are three words of the source, read whole; the row's last few
        // pixels are read byte by byte.
        const u8 *s = source;
        u32 x = 0;
        for (; x + 4 <= count; x += 4, s += 4 * RGB_CHANNELS, target += 4 * PIXEL_BYTES) {
            const u32 w0 = loadWord(s), w1 = loadWord(s + 4), w2 = loadWord(s + 8);
            const u32 colours[4] = {w0, w0 >> 24 | w1 << 8, w1 >> 16 | w2 << 16, w2 >> 8};
            for (int i = 0; i < 4; ++i)
                storeWord(target + i * PIXEL_BYTES,
                          (loadWord(target + i * PIXEL_BYTES) & ALPHA_LANE) |
                              (colours[i] & ~ALPHA_LANE));
        }
        for (; x < count; ++x, s += RGB_CHANNELS, target += PIXEL_BYTES) {
            const u32 colour = s[0] | (s[1] << 8) | (s[2] << 16);
            storeWord(target, (loadWord(target) & ALPHA_LANE) | colour);
        }
    }
}

bool uploadCoversClear(const UploadCommand &upload, const FrameTarget &target)
{
    const TextureView &t = upload.texture;
    // A clear of a 24-bit frame writes colours only; of a 32-bit one, alpha too.
    const bool alphaWritten = t.psm == GK_PSM_CT32;
    const bool alphaCleared = target.psm == GK_PSM_CT32;
    const std::uint64_t frameEnd = target.address + static_cast<std::uint64_t>(target.width) *
                                                        static_cast<std::uint64_t>(target.height) *
                                                        PIXEL_BYTES;
    return t.address == target.address &&
           t.bufferWidth * GK_BUFFER_WIDTH_UNIT == static_cast<u32>(target.width) &&
           t.width >= static_cast<u32>(target.width) &&
           t.height >= static_cast<u32>(target.height) && (alphaWritten || !alphaCleared) &&
           frameEnd <= VRAM_BYTES;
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
    const int width = x1 - x0;
    // Rows drawn one to one across are read where they lie in video memory;
    // any other row's texels are sampled into `sampled` first.
    const bool inPlace = !bilinear && columnsInOrder(columns.data(), width);
    alignas(16) std::array<u8, MAX_SPAN * PIXEL_BYTES> sampled;
    const size_t frameStride = static_cast<size_t>(target.width) * PIXEL_BYTES;
    u8 *pixels = target.vram + target.address + static_cast<size_t>(y0) * frameStride +
                 static_cast<size_t>(x0) * PIXEL_BYTES;
    for (int y = y0; y < y1; ++y, pixels += frameStride) {
        const Sample &sy = rows[static_cast<size_t>(y - y0)];
        const u8 *row0 = reader.row(sy.first);
        const u8 *texels = sampled.data();
        if (inPlace)
            texels = row0 + columns[0].offset;
        else if (bilinear) {
            const u8 *row1 = reader.row(sy.second);
            for (int i = 0; i < width; ++i)
                storeWord(&sampled[static_cast<size_t>(i) * PIXEL_BYTES],
                          reader.filtered(row0, row1, columns[static_cast<size_t>(i)], sy.weight));
        } else {
            for (int i = 0; i < width; ++i)
                storeWord(&sampled[static_cast<size_t>(i) * PIXEL_BYTES],
                          reader.at(row0, columns[static_cast<size_t>(i)].offset));
        }
        pipeline.drawRow(pixels, texels, width, reader);
    }
}

} // namespace twk
