// Checks the build's check of the skin pictures (twk_skin_check): a file that differs from its
// entry in ee/ui/skin_assets.h fails it with a line naming the file and what differs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ee/ui/tga.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The exit status twk_skin_check must give when a picture fails.
constexpr int FAILED = 1;

// One altered copy of a committed picture and the message the check must print for it.
struct Case {
    const char *name;
    const char *picture;             // a committed file of assets/skin
    void (*change)(Bytes &tga);      // what is done to a copy of it
    const char *writtenAs = nullptr; // the copy's name, when not the picture's
    const char *says = nullptr;      // the failure after "FILE: "; none: the copy passes
};

TEST(SkinCheck, APictureThatDiffersFromItsEntryFailsNamingTheFileAndTheDifference)
{
    // Picture 5 is 167 x 154 at 4 bytes a pixel, so its file is 18 + 102872 = 102890 bytes;
    // removing or adding one byte gives 102889 or 102891. Its width and height are below 256, so
    // setting only the low byte gives 168 or 155. Descriptor 8 keeps the 8 alpha bits but clears
    // the top-first bit.
    const Case cases[] = {
        {.name = "unchanged", .picture = "05_ps2_card.tga", .change = [](Bytes &) {}},
        {.name = "one byte short",
         .picture = "05_ps2_card.tga",
         .change = [](Bytes &tga) { tga.pop_back(); },
         .says = "length 102889 bytes; picture #5 in ee/ui/skin_assets.h says 102890 "
                 "(18 bytes of header and 167 x 154 pixels of 4 bytes)"},
        {.name = "a byte after the pixels",
         .picture = "05_ps2_card.tga",
         .change = [](Bytes &tga) { tga.push_back(0); },
         .says = "length 102891 bytes; picture #5 in ee/ui/skin_assets.h says 102890 "
                 "(18 bytes of header and 167 x 154 pixels of 4 bytes)"},
        {.name = "wider",
         .picture = "05_ps2_card.tga",
         .change = [](Bytes &tga) { tga[TGA_WIDTH_AT] = 168; },
         .says = "width 168; picture #5 in ee/ui/skin_assets.h says 167"},
        {.name = "taller",
         .picture = "05_ps2_card.tga",
         .change = [](Bytes &tga) { tga[TGA_HEIGHT_AT] = 155; },
         .says = "height 155; picture #5 in ee/ui/skin_assets.h says 154"},
        {.name = "24 bits a pixel",
         .picture = "05_ps2_card.tga",
         .change = [](Bytes &tga) { tga[TGA_BITS_PER_PIXEL_AT] = 24; },
         .says = "depth 24 bits a pixel; picture #5 in ee/ui/skin_assets.h says 32"},
        {.name = "rows bottom first",
         .picture = "05_ps2_card.tga",
         .change = [](Bytes &tga) { tga[TGA_DESCRIPTOR_AT] = 8; },
         .says = "layout rows bottom first, 8 alpha bits; picture #5 in ee/ui/skin_assets.h says "
                 "rows top first, 8 alpha bits"},
        {.name = "alpha bits in a 24-bit strip",
         .picture = "34_red_cap.tga",
         .change = [](Bytes &tga) { tga[TGA_DESCRIPTOR_AT] = TGA_TOP_FIRST | 8; },
         .says = "layout rows top first, 8 alpha bits; picture #34 in ee/ui/skin_assets.h says "
                 "rows top first, 0 alpha bits"},
        {.name = "run-length encoded",
         .picture = "05_ps2_card.tga",
         .change = [](Bytes &tga) { tga[TGA_IMAGE_TYPE_AT] = 10; },
         .says = "image type 10, not 2 (uncompressed true colour)"},
        {.name = "an image ID",
         .picture = "05_ps2_card.tga",
         .change = [](Bytes &tga) { tga[TGA_ID_LENGTH_AT] = 4; },
         .says = "an image ID of 4 bytes, none expected"},
        {.name = "a colour map",
         .picture = "05_ps2_card.tga",
         .change = [](Bytes &tga) {
             // A colour-map type together with a non-zero length, so the message can name both.
             tga[TGA_COLOUR_MAP_TYPE_AT] = 1;
             tga[TGA_COLOUR_MAP_LENGTH_AT] = 16;
         },
         .says = "a colour map (type 1, 16 entries), none expected"},
        {.name = "no picture's number",
         .picture = "05_ps2_card.tga",
         .change = [](Bytes &) {},
         .writtenAs = "51_extra.tga",
         .says = "not named NN_name.tga with NN a picture number from 01 to 50"},
        {.name = "shorter than a header",
         .picture = "05_ps2_card.tga",
         .change = [](Bytes &tga) { tga.resize(TGA_HEADER_SIZE - 1); },
         .says = "17 bytes, shorter than a TGA header"},
    };
    // One folder holds every case's copy and the captured output.
    const twk::test::TempFolder folder("twk-skin-check");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Read afresh for each case, so changes from earlier cases never carry over.
        Bytes tga = twk::test::readFile(std::string(TWK_SOURCE_DIR) + "/assets/skin/" + c.picture);
        ASSERT_FALSE(tga.empty());
        c.change(tga);
        // The copy keeps the picture's own name unless the case renames it, since the check is
        // given the file's name as well as its bytes.
        const std::string copy = folder.file(c.writtenAs ? c.writtenAs : c.picture);
        ASSERT_TRUE(twk::test::writeFile(copy, tga));

        twk::test::Process check;
        check.arguments = {TWK_BIN_DIR "/twk_skin_check", copy};
        // The check's output goes to a file and is read back in full.
        check.out = folder.file("output.txt");
        const int exitCode = twk::test::runProcess(check);
        const std::string output = twk::test::readText(check.out);
        // A copy that passes must exit with 0 and print nothing at all.
        if (!c.says) {
            EXPECT_EQ(exitCode, 0);
            EXPECT_EQ(output, "");
        } else {
            EXPECT_EQ(exitCode, FAILED);
            // Exactly one line: the tool's name, the copy's path, then the case's message.
            EXPECT_EQ(output, "twk_skin_check: " + copy + ": " + c.says + "\n");
        }
    }
}

} // namespace
