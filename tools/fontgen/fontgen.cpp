// Build-time tool: rasterises a TrueType font with FreeType into the ROM font source.
//
// The source holds a coverage atlas and the glyph metrics; the console links it.
//
//   twk_fontgen FONT.ttf OUTPUT.cpp CELL_PIXELS TEXELS_PER_PIXEL
//
// The font is sized so that its line (ascender to descender) fills a cell of
// CELL_PIXELS pixels, and rasterised TEXELS_PER_PIXEL times finer so that the
// console can draw it smoothly at any scale. Glyphs are rasterised without
// hinting: the console scales them, so the outlines' own shapes and advances
// are what matter.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned FIRST_CHAR = 0x20;
constexpr unsigned LAST_CHAR = 0x7E;
constexpr unsigned ATLAS_WIDTH = 512;
// Empty texels around every glyph, so that filtering never reads a neighbour.
constexpr unsigned PADDING = 2;
constexpr unsigned ROW_ALIGN = 4;

struct Glyph {
    unsigned x = 0, y = 0, width = 0, height = 0;
    int left = 0, top = 0;
    unsigned long advance64 = 0;
    std::vector<unsigned char> pixels;
};

struct Arguments {
    std::string fontPath;
    std::string outputPath;
    unsigned cellPixels = 0;
    unsigned texelsPerPixel = 0;
    unsigned cellTexels() const { return cellPixels * texelsPerPixel; }
};

// A face sized so that its line fills the cell.
struct SizedFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    unsigned ascentTexels = 0;
};

// Every glyph's coverage, in rows of ATLAS_WIDTH texels.
struct Atlas {
    unsigned height = 0;
    std::vector<unsigned char> texels;
};

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "twk_fontgen: %s\n", message.c_str());
    std::exit(1);
}

unsigned parseCount(const char *text, const char *what)
{
    char *end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (!*text || *end || value == 0 || value > 1000)
        fail(std::string(what) + ": not a positive number: " + text);
    return static_cast<unsigned>(value);
}

Arguments readArguments(int argc, char **argv)
{
    if (argc != 5)
        fail("usage: twk_fontgen FONT.ttf OUTPUT.cpp CELL_PIXELS TEXELS_PER_PIXEL");
    return {.fontPath = argv[1],
            .outputPath = argv[2],
            .cellPixels = parseCount(argv[3], "cell"),
            .texelsPerPixel = parseCount(argv[4], "texels per pixel")};
}

SizedFace loadFace(const Arguments &arguments)
{
    const std::string &fontPath = arguments.fontPath;
    SizedFace sized;
    if (FT_Init_FreeType(&sized.library))
        fail("FreeType does not start");
    if (FT_New_Face(sized.library, fontPath.c_str(), 0, &sized.face))
        fail(fontPath + ": not a font FreeType can read");
    FT_Face face = sized.face;
    if (!FT_IS_SCALABLE(face))
        fail(fontPath + ": not a scalable font");

    const double lineUnits = static_cast<double>(face->ascender - face->descender);
    const double emTexels = arguments.cellTexels() * face->units_per_EM / lineUnits;
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(emTexels * 64)), 72, 72))
        fail(fontPath + ": cannot be sized");
    sized.ascentTexels =
        static_cast<unsigned>(std::lround(face->ascender * emTexels / face->units_per_EM));
    return sized;
}

void closeFace(const SizedFace &sized)
{
    FT_Done_Face(sized.face);
    FT_Done_FreeType(sized.library);
}

std::vector<Glyph> rasteriseGlyphs(FT_Face face, const std::string &fontPath)
{
    std::vector<Glyph> glyphs;
    for (unsigned c = FIRST_CHAR; c <= LAST_CHAR; ++c) {
        if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING))
            fail(fontPath + ": no glyph for character " + std::to_string(c));
        FT_GlyphSlot slot = face->glyph;
        if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && slot->bitmap.rows > 0)
            fail(fontPath + ": glyph " + std::to_string(c) + " is not a grey-level bitmap");
        Glyph glyph;
        glyph.width = slot->bitmap.width;
        glyph.height = slot->bitmap.rows;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        // The exact advance (16.16 pixels) brought to 26.6.
        glyph.advance64 = static_cast<unsigned long>((slot->linearHoriAdvance + 512) >> 10);
        for (unsigned row = 0; row < glyph.height; ++row) {
            const unsigned char *line =
                slot->bitmap.buffer + static_cast<long>(row) * slot->bitmap.pitch;
            glyph.pixels.insert(glyph.pixels.end(), line, line + glyph.width);
        }
        glyphs.push_back(std::move(glyph));
    }
    return glyphs;
}

// Shelf packing, in character order: sets each glyph's place and copies it in.
Atlas packAtlas(std::vector<Glyph> &glyphs)
{
    unsigned penX = 0, penY = 0, shelfHeight = 0;
    for (Glyph &glyph : glyphs) {
        if (glyph.width == 0 || glyph.height == 0) {
            glyph.width = glyph.height = 0;
            continue;
        }
        unsigned boxWidth = glyph.width + 2 * PADDING;
        if (boxWidth > ATLAS_WIDTH)
            fail("a glyph is wider than the atlas");
        if (penX + boxWidth > ATLAS_WIDTH) {
            penX = 0;
            penY += shelfHeight;
            shelfHeight = 0;
        }
        glyph.x = penX + PADDING;
        glyph.y = penY + PADDING;
        penX += boxWidth;
        shelfHeight = std::max(shelfHeight, glyph.height + 2 * PADDING);
    }
    Atlas atlas;
    atlas.height = (penY + shelfHeight + ROW_ALIGN - 1) / ROW_ALIGN * ROW_ALIGN;
    atlas.texels.assign(static_cast<size_t>(ATLAS_WIDTH) * atlas.height, 0);
    for (const Glyph &glyph : glyphs)
        for (unsigned row = 0; row < glyph.height; ++row)
            std::copy_n(glyph.pixels.begin() + static_cast<long>(row) * glyph.width, glyph.width,
                        atlas.texels.begin() +
                            static_cast<long>((glyph.y + row) * ATLAS_WIDTH + glyph.x));
    return atlas;
}

std::string fontSource(const Arguments &arguments, const SizedFace &sized,
                       const std::vector<Glyph> &glyphs, const Atlas &atlas)
{
    std::ostringstream out;
    out << "// Generated by twk_fontgen from " << sized.face->family_name << " "
        << sized.face->style_name << ": do not edit.\n"
        << "#include \"platform/console/display_font.h\"\n\n"
        << "namespace twk {\nnamespace {\n\n"
        << "const RomGlyph glyphs[] = {\n";
    for (unsigned i = 0; i < glyphs.size(); ++i) {
        const Glyph &g = glyphs[i];
        out << "    {" << g.x << ", " << g.y << ", " << g.width << ", " << g.height << ", "
            << g.left << ", " << g.top << ", " << g.advance64 << "}, // " << (FIRST_CHAR + i)
            << "\n";
    }
    out << "};\n\nconst std::uint8_t atlas[] = {\n";
    for (size_t i = 0; i < atlas.texels.size(); ++i) {
        out << static_cast<unsigned>(atlas.texels[i]) << ',';
        if (i % 32 == 31)
            out << '\n';
    }
    out << "};\n\n} // namespace\n\n"
        << "const RomFont romFontFontm = {\"FONTM\", " << ATLAS_WIDTH << ", " << atlas.height
        << ", " << arguments.texelsPerPixel << ", " << arguments.cellTexels() << ", "
        << sized.ascentTexels << ", " << FIRST_CHAR << ", " << LAST_CHAR
        << ", glyphs, atlas};\n\n} // namespace twk\n";
    return out.str();
}

// Written under a temporary name and put in place whole, so that a failed run
// leaves no half-written source for the next build.
void writeSource(const std::string &outputPath, const std::string &source)
{
    std::string temporary = outputPath + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << source;
        if (!file.flush())
            fail(temporary + ": cannot be written");
    }
    if (std::rename(temporary.c_str(), outputPath.c_str()) != 0)
        fail(outputPath + ": cannot be written");
}

} // namespace

int main(int argc, char **argv)
{
    const Arguments arguments = readArguments(argc, argv);
    const SizedFace sized = loadFace(arguments);
    std::vector<Glyph> glyphs = rasteriseGlyphs(sized.face, arguments.fontPath);
    const Atlas atlas = packAtlas(glyphs);
    const std::string source = fontSource(arguments, sized, glyphs, atlas);
    closeFace(sized);
    writeSource(arguments.outputPath, source);
    return 0;
}
