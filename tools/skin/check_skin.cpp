// Build-time tool: checks skin pictures against the table the program loads them by.
//
//   twk_skin_check FILE.tga...
//
// Each file is named NN_name.tga, NN its picture number, and must be exactly what
// SKIN_STORED_PICTURES[NN] (ee/ui/skin_assets.h) says: an uncompressed true-colour TGA
// (type 2, no image ID, no colour map) of the entry's width, height and depth, rows top
// first, 8 alpha bits when it has 32 bits a pixel and none with 24, and nothing after its
// pixel block. The build embeds each file's bytes after the 18-byte header without looking at
// them, and loadSkin reads width x height pixels from there: a file that differs would be
// drawn wrong or read into the next picture. Every difference is printed as
// "twk_skin_check: FILE: what differs"; the exit code is 1 when there is any.
#include "ee/ui/skin_assets.h"
#include "ee/ui/tga.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr unsigned ALPHA_BITS = 8;

const char *const TABLE = "ee/ui/skin_assets.h";

// The header's fields, by their offsets.
struct TgaHeader {
    unsigned idLength, colourMapType, imageType;
    unsigned colourMapFirst, colourMapLength, colourMapBits;
    unsigned width, height, bitsPerPixel, descriptor;
};

unsigned le16(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
    return bytes[at] | bytes[at + 1] << 8;
}

TgaHeader readHeader(const std::vector<std::uint8_t> &bytes)
{
    return {.idLength = bytes[TGA_ID_LENGTH_AT],
            .colourMapType = bytes[TGA_COLOUR_MAP_TYPE_AT],
            .imageType = bytes[TGA_IMAGE_TYPE_AT],
            .colourMapFirst = le16(bytes, TGA_COLOUR_MAP_FIRST_AT),
            .colourMapLength = le16(bytes, TGA_COLOUR_MAP_LENGTH_AT),
            .colourMapBits = bytes[TGA_COLOUR_MAP_BITS_AT],
            .width = le16(bytes, TGA_WIDTH_AT),
            .height = le16(bytes, TGA_HEIGHT_AT),
            .bitsPerPixel = bytes[TGA_BITS_PER_PIXEL_AT],
            .descriptor = bytes[TGA_DESCRIPTOR_AT]};
}

std::string describeDescriptor(unsigned descriptor)
{
    std::string text = descriptor & TGA_TOP_FIRST ? "rows top first" : "rows bottom first";
    if (descriptor & TGA_RIGHT_FIRST)
        text += ", right to left";
    text += ", " + std::to_string(descriptor & TGA_ALPHA_BITS_MASK) + " alpha bits";
    if (descriptor & TGA_INTERLEAVE_MASK)
        text += ", interleaved";
    return text;
}

// Checks one file against its entry, printing each difference as a line: run() is false
// when there is any.
class PictureCheck {
public:
    explicit PictureCheck(std::string path) : path_(std::move(path)) {}

    bool run()
    {
        const int number = pictureNumber();
        if (number == 0)
            return differs("not named NN_name.tga with NN a picture number from 01 to " +
                           std::to_string(SKIN_PICTURE_COUNT));
        std::ifstream in(path_, std::ios::binary);
        if (!in)
            return differs("cannot be read");
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        entry_ = "picture #" + std::to_string(number) + " in " + TABLE;
        const SkinStoredPicture &picture = SKIN_STORED_PICTURES[number];
        const std::size_t expectedSize = TGA_HEADER_SIZE + skinStoredBytes(picture);
        if (bytes.size() < TGA_HEADER_SIZE)
            return differs(std::to_string(bytes.size()) + " bytes, shorter than a TGA header");
        checkHeader(readHeader(bytes), picture);
        if (bytes.size() != expectedSize)
            mismatch("length", std::to_string(bytes.size()) + " bytes",
                     std::to_string(expectedSize) + " (" + std::to_string(TGA_HEADER_SIZE) +
                         " bytes of header and " +
                         std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                         " pixels of " + std::to_string(skinStoredPixelBytes(picture.load)) +
                         " bytes)");
        return ok_;
    }

private:
    // The number NN of a file named NN_name.tga, or 0.
    int pictureNumber() const
    {
        const std::string name = std::filesystem::path(path_).filename().string();
        if (name.size() < 3 || name[2] != '_' || !name.ends_with(".tga"))
            return 0;
        if (name[0] < '0' || name[0] > '9' || name[1] < '0' || name[1] > '9')
            return 0;
        const int number = (name[0] - '0') * 10 + (name[1] - '0');
        return number <= SKIN_PICTURE_COUNT ? number : 0;
    }

    void checkHeader(const TgaHeader &header, const SkinStoredPicture &picture)
    {
        const unsigned bits = skinStoredPixelBytes(picture.load) * 8;
        const unsigned descriptor = TGA_TOP_FIRST | (bits == 32 ? ALPHA_BITS : 0);
        if (header.imageType != TGA_TRUE_COLOUR)
            differs("image type " + std::to_string(header.imageType) +
                    ", not " + std::to_string(TGA_TRUE_COLOUR) +
                    " (uncompressed true colour)");
        if (header.idLength != 0)
            differs("an image ID of " + std::to_string(header.idLength) + " bytes, none expected");
        if (header.colourMapType != 0 || header.colourMapFirst != 0 ||
            header.colourMapLength != 0 || header.colourMapBits != 0)
            differs("a colour map (type " + std::to_string(header.colourMapType) + ", " +
                    std::to_string(header.colourMapLength) + " entries), none expected");
        if (header.width != picture.width)
            mismatch("width", std::to_string(header.width), std::to_string(picture.width));
        if (header.height != picture.height)
            mismatch("height", std::to_string(header.height), std::to_string(picture.height));
        if (header.bitsPerPixel != bits)
            mismatch("depth", std::to_string(header.bitsPerPixel) + " bits a pixel",
                     std::to_string(bits));
        if (header.descriptor != descriptor)
            mismatch("layout", describeDescriptor(header.descriptor),
                     describeDescriptor(descriptor));
    }

    bool differs(const std::string &what)
    {
        std::fprintf(stderr, "twk_skin_check: %s: %s\n", path_.c_str(), what.c_str());
        ok_ = false;
        return false;
    }

    void mismatch(const std::string &field, const std::string &found, const std::string &expected)
    {
        differs(field + " " + found + "; " + entry_ + " says " + expected);
    }

    std::string path_;
    std::string entry_;
    bool ok_ = true;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: twk_skin_check FILE.tga...\n");
        return 1;
    }
    bool ok = true;
    for (int i = 1; i < argc; ++i)
        ok = PictureCheck(argv[i]).run() && ok;
    return ok ? 0 : 1;
}
