// The command-line request builder's pure parts: branch, fields, paths.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "ee/core/command_line.h"
#include "ee/core/request_cmd.h"

namespace {

using twk_test::Argv;

// A card type of 0 matches none of the card kinds, so a port holding NO_CARD acts as an empty
// slot: without a force option fillRequestCmd returns 0 for it, as the "no card and no force" case
// expects.
const CardInfo NO_CARD = {};
// The numbers read as page size, pages per block, page count and flags, going by the "forced PS2
// alone on a known card" case. That case sends exactly 512, 16, 16384 and 0x2b into the request.
const CardInfo PS2_CARD = {CARD_TYPE_PS2, 512, 16, 16384, 0x2b, {}};
// This is the same card with 32 pages per block, so a block count is visibly multiplied by the
// card's own block size: -tblocks=100 gives 100 × 32 = 3200 pages, not the 1600 the 16-page card
// would give.
const CardInfo PS2_CARD_32 = {CARD_TYPE_PS2, 512, 32, 65536, 0x2b, {}};
// The PSX and PocketStation entries carry geometry, but no PSX-family case expects any of it in
// the request; only the card type, and for forced cases the force flag, is passed on.
const CardInfo PSX_CARD = {CARD_TYPE_PSX, 128, 128, 1024, 0, {}};
const CardInfo PDA_CARD = {CARD_TYPE_PDA, 128, 128, 1024, 0, {}};
// Type 7 is none of the known kinds and its geometry is all zero. Without a force option nothing
// is sent. With -forceps2 the sent numbers are not the card's zeros but the options' values or a
// page count of 16384.
const CardInfo ODD_CARD = {7, 0, 0, 0, 0, {}};

// The expected outcome of one case. function is the value fillRequestCmd must return, and the
// other fields, defaulting to 0, are the request fields it must leave. They are compared only when
// both the expected and the returned value are positive.
struct Sent {
    int function; // 0: nothing sent
    int port = 0;
    int cardType = 0;
    // This is unsigned so that the largest accepted page count, 0x7FFFFFF0, fits as written.
    unsigned pageCount = 0;
    int quick = 0;
    int slot = 0;
    int forceGeometry = 0;
    int pagesPerBlock = 0;
    int pageSize = 0;
    int cardFlags = 0;
};

// One command line, the cards seen in ports 0 and 1, and the outcome expected from building its
// request.
struct RequestCase {
    const char *name;
    CardInfo port0;
    CardInfo port1;
    std::vector<std::string> arguments;
    Sent sent;
};

// The request's fields that differ from what was expected, by name.
std::string differences(const CardOpRequest &r, const Sent &e)
{
    // Every mismatching field goes into one string, so a failing case reports all wrong fields at
    // once, and an empty string means the request matched.
    std::string out;
    // Both sides are widened to long long, so the unsigned pageCount and the signed int fields
    // compare by value without sign conversion.
    auto check = [&](const char *field, long long got, long long want) {
        if (got != want)
            out += std::string(field) + " " + std::to_string(got) + " (want " +
                   std::to_string(want) + ") ";
    };
    check("port", r.port, e.port);
    check("cardType", r.cardType, e.cardType);
    check("pageCount", r.pageCount, e.pageCount);
    check("quick", r.quick, e.quick);
    check("slot", r.slot, e.slot);
    check("forceGeometry", r.forceGeometry, e.forceGeometry);
    check("pagesPerBlock", r.pagesPerBlock, e.pagesPerBlock);
    check("pageSize", r.pageSize, e.pageSize);
    check("cardFlags", r.cardFlags, e.cardFlags);
    return out;
}

// Worked bounds for the 16-page PS2 card: 134217727 blocks × 16 = 2147483632 = 0x7FFFFFF0 pages,
// which is accepted; 134217728 × 16 = 2^31 is refused; 268435456 × 16 = 2^32, which is 0 in 32
// bits, is also refused. The forced cases refuse 40000 × 65535 = 2621400000 pages and accept 2048
// blocks × -bsize=32 = 65536.
const std::vector<RequestCase> requestCases = {
    {.name = "PS2 full format in port 1", .port0 = NO_CARD, .port1 = PS2_CARD,
     .arguments = {"-nformat", "-port=1"},
     .sent = {.function = formatPS2_FN, .port = 1, .cardType = CARD_TYPE_PS2}},
    {.name = "PS2 quick format", .port0 = PS2_CARD, .port1 = NO_CARD, .arguments = {"-fformat"},
     .sent = {.function = formatPS2_FN, .cardType = CARD_TYPE_PS2, .quick = 1}},
    {.name = "PS2 unformat", .port0 = PS2_CARD, .port1 = NO_CARD, .arguments = {"-unformat"},
     .sent = {.function = unformatPS2_FN, .cardType = CARD_TYPE_PS2}},
    {.name = "PS2 make image", .port0 = PS2_CARD, .port1 = NO_CARD,
     .arguments = {"-make_img=mass0:a.bin"},
     .sent = {.function = writePS2image_FN, .cardType = CARD_TYPE_PS2}},
    {.name = "PS2 restore image in port 1, slot 1", .port0 = NO_CARD, .port1 = PS2_CARD,
     .arguments = {"-restore_img=hdd0:__common/a.bin", "-port=1", "-slot=1"},
     .sent = {.function = readPS2image_FN, .port = 1, .cardType = CARD_TYPE_PS2, .slot = 1}},
    {.name = "PS2 pages given", .port0 = PS2_CARD, .port1 = NO_CARD,
     .arguments = {"-nformat", "-tpages=32768"},
     .sent = {.function = formatPS2_FN, .cardType = CARD_TYPE_PS2, .pageCount = 32768}},
    {.name = "PS2 blocks times the card's block size", .port0 = PS2_CARD_32, .port1 = NO_CARD,
     .arguments = {"-nformat", "-tblocks=100"},
     .sent = {.function = formatPS2_FN, .cardType = CARD_TYPE_PS2, .pageCount = 3200}},
    {.name = "PS2 pages win over blocks", .port0 = PS2_CARD, .port1 = NO_CARD,
     .arguments = {"-nformat", "-tblocks=100", "-tpages=7"},
     .sent = {.function = formatPS2_FN, .cardType = CARD_TYPE_PS2, .pageCount = 7}},
    {.name = "PS2 blocks up to the largest page count", .port0 = PS2_CARD, .port1 = NO_CARD,
     .arguments = {"-nformat", "-tblocks=134217727"},
     .sent = {.function = formatPS2_FN, .cardType = CARD_TYPE_PS2, .pageCount = 0x7FFFFFF0}},
    {.name = "PS2 blocks past the largest page count", .port0 = PS2_CARD, .port1 = NO_CARD,
     .arguments = {"-nformat", "-tblocks=134217728"}, .sent = {.function = PAGE_COUNT_TOO_LARGE}},
    {.name = "PS2 blocks that once wrapped to 0 pages", .port0 = PS2_CARD, .port1 = NO_CARD,
     .arguments = {"-nformat", "-tblocks=268435456"}, .sent = {.function = PAGE_COUNT_TOO_LARGE}},
    {.name = "forced blocks past the largest page count", .port0 = NO_CARD, .port1 = NO_CARD,
     .arguments = {"-forceps2", "-bsize=65535", "-nformat", "-tblocks=40000"},
     .sent = {.function = PAGE_COUNT_TOO_LARGE}},
    {.name = "forced PS2 alone on a known card", .port0 = PS2_CARD, .port1 = NO_CARD,
     .arguments = {"-nformat", "-forceps2"},
     .sent = {.function = formatPS2_FN, .cardType = CARD_TYPE_PS2, .pageCount = 16384,
              .forceGeometry = 1, .pagesPerBlock = 16, .pageSize = 512, .cardFlags = 0x2b}},
    {.name = "forced PS2 with blocks on an unknown card", .port0 = NO_CARD, .port1 = NO_CARD,
     .arguments = {"-forceps2", "-tblocks=2048", "-bsize=32", "-nformat"},
     .sent = {.function = formatPS2_FN, .cardType = CARD_TYPE_PS2, .pageCount = 65536,
              .forceGeometry = 1, .pagesPerBlock = 32, .pageSize = 512, .cardFlags = 0x2b}},
    {.name = "forced PS2 geometry passed as given", .port0 = ODD_CARD, .port1 = NO_CARD,
     .arguments = {"-forceps2", "-psize=1024", "-bsize=8", "-mcflags=0x3b", "-unformat"},
     .sent = {.function = unformatPS2_FN, .cardType = CARD_TYPE_PS2, .pageCount = 16384,
              .forceGeometry = 1, .pagesPerBlock = 8, .pageSize = 1024, .cardFlags = 0x3b}},
    {.name = "forced PS2 on a PSX card", .port0 = PSX_CARD, .port1 = NO_CARD,
     .arguments = {"-forceps2", "-fformat"},
     .sent = {.function = formatPS2_FN, .cardType = CARD_TYPE_PS2, .pageCount = 16384, .quick = 1,
              .forceGeometry = 1, .pagesPerBlock = 16, .pageSize = 512, .cardFlags = 0x2b}},
    {.name = "forced PSX on a PS2 card stays PS2", .port0 = PS2_CARD, .port1 = NO_CARD,
     .arguments = {"-forcepsx", "-unformat"},
     .sent = {.function = unformatPS2_FN, .cardType = CARD_TYPE_PS2}},
    {.name = "PSX quick format ignores pages", .port0 = PSX_CARD, .port1 = NO_CARD,
     .arguments = {"-fformat", "-tpages=99"},
     .sent = {.function = formatPSX_FN, .cardType = CARD_TYPE_PSX, .quick = 1}},
    {.name = "PSX full format", .port0 = PSX_CARD, .port1 = NO_CARD, .arguments = {"-nformat"},
     .sent = {.function = formatPSX_FN, .cardType = CARD_TYPE_PSX}},
    {.name = "PSX unformat", .port0 = PSX_CARD, .port1 = NO_CARD, .arguments = {"-unformat"},
     .sent = {.function = unformatPSX_FN, .cardType = CARD_TYPE_PSX}},
    {.name = "PocketStation make image", .port0 = PDA_CARD, .port1 = NO_CARD,
     .arguments = {"-make_img=mass0:pda.mcr"},
     .sent = {.function = writePSXimage_FN, .cardType = CARD_TYPE_PDA}},
    {.name = "PocketStation restore image in port 1", .port0 = NO_CARD, .port1 = PDA_CARD,
     .arguments = {"-restore_img=mass:pda.mcr", "-port=1"},
     .sent = {.function = readPSXimage_FN, .port = 1, .cardType = CARD_TYPE_PDA}},
    {.name = "forced PSX on an unknown card is forced", .port0 = NO_CARD, .port1 = NO_CARD,
     .arguments = {"-forcepsx", "-unformat"},
     .sent = {.function = unformatPSX_FN, .cardType = CARD_TYPE_PSX, .forceGeometry = 1}},
    {.name = "forced PSX on a PocketStation", .port0 = PDA_CARD, .port1 = NO_CARD,
     .arguments = {"-forcepsx", "-nformat"},
     .sent = {.function = formatPSX_FN, .cardType = CARD_TYPE_PDA, .forceGeometry = 1}},
    {.name = "no card and no force", .port0 = NO_CARD, .port1 = PS2_CARD, .arguments = {"-nformat"},
     .sent = {.function = 0}},
    {.name = "card of another kind and no force", .port0 = ODD_CARD, .port1 = NO_CARD,
     .arguments = {"-unformat"}, .sent = {.function = 0}},
    {.name = "no command", .port0 = PS2_CARD, .port1 = NO_CARD, .arguments = {"-port=0"},
     .sent = {.function = 0}},
};

class RequestTest : public twk_test::CoreTest {};

TEST_F(RequestTest, CommandLinesAndTheRequestEachBuilds)
{
    // Each case parses its own arguments into the global commandLineOptions, which fillRequestCmd
    // then reads; the cards come from a per-case table indexed by port.
    for (const RequestCase &c : requestCases) {
        SCOPED_TRACE(c.name);
        Argv argv(c.arguments);
        parseCommandLine(argv.argc(), argv.argv());
        const CardInfo table[CARD_PORT_COUNT] = {c.port0, c.port1};
        CardOpRequest request;
        // The request starts all zero, so any field fillRequestCmd leaves alone compares equal to
        // the expected 0, and the path checks below show that it wrote no path.
        memset(&request, 0, sizeof(request));
        int function = fillRequestCmd(&commandLineOptions, table, &request);
        EXPECT_EQ(function, c.sent.function);
        // Refusals and cases expecting 0 check only the return value; the request's contents are
        // compared only when a positive value was both returned and expected.
        if (function > 0 && c.sent.function > 0) {
            EXPECT_EQ(differences(request, c.sent), "");
        }
        // The paths are the path rules' business.
        EXPECT_EQ(request.imagePath[0], '\0');
        EXPECT_EQ(request.infoPath[0], '\0');
    }
}

// One splitHddPath input with its expected result and, for PATH_OK, the partition and the path
// passed on in the request.
struct HddPathCase {
    std::string imagePath;
    PathRuleResult result;
    std::string partition;
    std::string requestPath;
};

TEST(HddPathRule, SplitsPartitionAndFile)
{
    // "pfs0:" plus 250 characters is 255 characters and is accepted, while one more character
    // gives PATH_TOO_LONG, so these two cases pin the length limit of the request path.
    std::string file250(250, 'f');
    const HddPathCase cases[] = {
        {.imagePath = "hdd0:__common/card.bin", .result = PATH_OK, .partition = "hdd0:__common",
         .requestPath = "pfs0:card.bin"},
        {.imagePath = "hdd0:/__common/card.bin", .result = PATH_OK, .partition = "hdd0:__common",
         .requestPath = "pfs0:card.bin"},
        {.imagePath = "hdd0:__common/dir/card.bin", .result = PATH_OK, .partition = "hdd0:__common",
         .requestPath = "pfs0:dir/card.bin"},
        {.imagePath = "hdd0:__common/", .result = PATH_OK, .partition = "hdd0:__common",
         .requestPath = "pfs0:"},
        {.imagePath = "hdd0:nopartition", .result = PATH_NO_SLASH, .partition = "",
         .requestPath = ""},
        {.imagePath = "hdd0:/", .result = PATH_NO_SLASH, .partition = "", .requestPath = ""},
        {.imagePath = "hdd0:", .result = PATH_NO_SLASH, .partition = "", .requestPath = ""},
        // A device named before "hdd0:" is no partition of the hard disk.
        {.imagePath = "mass0:hdd0:a/b", .result = PATH_NOT_AT_START, .partition = "",
         .requestPath = ""},
        {.imagePath = "/hdd0:a/b", .result = PATH_NOT_AT_START, .partition = "", .requestPath = ""},
        {.imagePath = "hdd0:p/" + file250, .result = PATH_OK, .partition = "hdd0:p",
         .requestPath = "pfs0:" + file250},
        {.imagePath = "hdd0:p/" + file250 + "g", .result = PATH_TOO_LONG, .partition = "",
         .requestPath = ""},
    };
    for (const HddPathCase &c : cases) {
        SCOPED_TRACE(c.imagePath);
        char partition[PARTITION_BUFFER_SIZE];
        // partition is left uninitialised because it is read only when PATH_OK is expected.
        char requestPath[CARD_PATH_SIZE] = {};
        PathRuleResult result = splitHddPath(c.imagePath.c_str(), partition, requestPath);
        EXPECT_EQ(result, c.result);
        if (c.result == PATH_OK) {
            EXPECT_EQ(std::string(partition), c.partition);
            EXPECT_EQ(std::string(requestPath), c.requestPath);
        }
    }
}

TEST(HddPathRule, WholeCommandLinePathFitsThePartitionBuffer)
{
    // "hdd0:" is 5 characters, so the path is exactly IMAGE_PATH_MAX long and has no slash. It is
    // refused as PATH_NO_SLASH, yet the partition buffer must still receive the whole text, so the
    // test fails unless PARTITION_BUFFER_SIZE holds the longest command-line path.
    std::string path = "hdd0:" + std::string(IMAGE_PATH_MAX - 5, 'p');
    char partition[PARTITION_BUFFER_SIZE];
    char requestPath[CARD_PATH_SIZE] = {};
    EXPECT_EQ(splitHddPath(path.c_str(), partition, requestPath), PATH_NO_SLASH);
    EXPECT_EQ(std::string(partition), path);
}

TEST(InfoPathRule, ExtensionBecomesMci)
{
    // 251 characters plus ".mci" make 255 and are accepted, also when a longer extension is
    // replaced. One more character before the extension gives PATH_TOO_LONG. With "t.b" only ".b"
    // is replaced, which leaves 252 + 4 = 256 characters.
    std::string stem251(251, 's');
    const struct {
        std::string imagePath;
        PathRuleResult result;
        std::string infoPath;
    } cases[] = {
        {.imagePath = "pfs0:x", .result = PATH_OK, .infoPath = "pfs0:x.mci"},
        {.imagePath = "pfs0:card.bin", .result = PATH_OK, .infoPath = "pfs0:card.mci"},
        {.imagePath = "mass0:card.b", .result = PATH_OK, .infoPath = "mass0:card.mci"},
        {.imagePath = "mass0:card.", .result = PATH_OK, .infoPath = "mass0:card.mci"},
        {.imagePath = "mass0:card.backup", .result = PATH_OK, .infoPath = "mass0:card.mci"},
        {.imagePath = "mass:a.b.c", .result = PATH_OK, .infoPath = "mass:a.b.mci"},
        // Only the file name's extension: a dot in a folder's name or a
        // leading dot is none.
        {.imagePath = "mass0:sub.d/img", .result = PATH_OK, .infoPath = "mass0:sub.d/img.mci"},
        {.imagePath = "mass0:sub.d/img.bin", .result = PATH_OK, .infoPath = "mass0:sub.d/img.mci"},
        {.imagePath = "mass0:./dotx", .result = PATH_OK, .infoPath = "mass0:./dotx.mci"},
        {.imagePath = "mass0:.card", .result = PATH_OK, .infoPath = "mass0:.card.mci"},
        {.imagePath = "pfs0:dir/.card.bin", .result = PATH_OK, .infoPath = "pfs0:dir/.card.mci"},
        {.imagePath = stem251, .result = PATH_OK, .infoPath = stem251 + ".mci"},
        {.imagePath = stem251 + ".binary", .result = PATH_OK, .infoPath = stem251 + ".mci"},
        {.imagePath = stem251 + "t", .result = PATH_TOO_LONG, .infoPath = ""},
        {.imagePath = stem251 + "t.b", .result = PATH_TOO_LONG, .infoPath = ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.imagePath);
        char infoPath[CARD_PATH_SIZE];
        // The buffer is pre-filled with 0x55 so that the string comparison passes only if
        // makeInfoPath wrote its own terminating NUL.
        memset(infoPath, 0x55, sizeof(infoPath));
        EXPECT_EQ(makeInfoPath(c.imagePath.c_str(), infoPath), c.result);
        if (c.result == PATH_OK) {
            EXPECT_EQ(std::string(infoPath), c.infoPath);
        }
    }
}

TEST(FindChar, FirstOccurrenceWithinTheText)
{
    char empty[] = "";
    char text[] = "hdd0:part/dir/file";
    EXPECT_EQ(findChar(empty, '/'), nullptr);
    // Searching for '\0' yields nullptr, unlike strchr, which would return the terminator's
    // address.
    EXPECT_EQ(findChar(empty, '\0'), nullptr);
    // "hdd0:part" is 9 characters, so the first '/' sits at index 9. The 'e' at index 17 is the
    // text's last character, so the search reaches the end of the string.
    EXPECT_EQ(findChar(text, '/'), text + 9);
    EXPECT_EQ(findChar(text, 'h'), text);
    EXPECT_EQ(findChar(text, 'e'), text + 17);
    EXPECT_EQ(findChar(text, 'x'), nullptr);
    EXPECT_EQ(findChar(text, '\0'), nullptr);
}

} // namespace
