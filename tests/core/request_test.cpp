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

const CardInfo NO_CARD = {};
const CardInfo PS2_CARD = {CARD_TYPE_PS2, 512, 16, 16384, 0x2b, {}};
const CardInfo PS2_CARD_32 = {CARD_TYPE_PS2, 512, 32, 65536, 0x2b, {}};
const CardInfo PSX_CARD = {CARD_TYPE_PSX, 128, 128, 1024, 0, {}};
const CardInfo PDA_CARD = {CARD_TYPE_PDA, 128, 128, 1024, 0, {}};
const CardInfo ODD_CARD = {7, 0, 0, 0, 0, {}};

struct Sent {
    int function; // 0: nothing sent
    int port = 0;
    int cardType = 0;
    unsigned pageCount = 0;
    int quick = 0;
    int slot = 0;
    int forceGeometry = 0;
    int pagesPerBlock = 0;
    int pageSize = 0;
    int cardFlags = 0;
};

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
    std::string out;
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

const std::vector<RequestCase> requestCases = {
    {"PS2 full format in port 1", NO_CARD, PS2_CARD, {"-nformat", "-port=1"},
     {formatPS2_FN, 1, CARD_TYPE_PS2}},
    {"PS2 quick format", PS2_CARD, NO_CARD, {"-fformat"},
     {formatPS2_FN, 0, CARD_TYPE_PS2, 0, 1}},
    {"PS2 unformat", PS2_CARD, NO_CARD, {"-unformat"}, {unformatPS2_FN, 0, CARD_TYPE_PS2}},
    {"PS2 make image", PS2_CARD, NO_CARD, {"-make_img=mass0:a.bin"},
     {writePS2image_FN, 0, CARD_TYPE_PS2}},
    {"PS2 restore image in port 1, slot 1", NO_CARD, PS2_CARD,
     {"-restore_img=hdd0:__common/a.bin", "-port=1", "-slot=1"},
     {readPS2image_FN, 1, CARD_TYPE_PS2, 0, 0, 1}},
    {"PS2 pages given", PS2_CARD, NO_CARD, {"-nformat", "-tpages=32768"},
     {formatPS2_FN, 0, CARD_TYPE_PS2, 32768}},
    {"PS2 blocks times the card's block size", PS2_CARD_32, NO_CARD,
     {"-nformat", "-tblocks=100"}, {formatPS2_FN, 0, CARD_TYPE_PS2, 3200}},
    {"PS2 pages win over blocks", PS2_CARD, NO_CARD, {"-nformat", "-tblocks=100", "-tpages=7"},
     {formatPS2_FN, 0, CARD_TYPE_PS2, 7}},
    {"PS2 blocks up to the largest page count", PS2_CARD, NO_CARD,
     {"-nformat", "-tblocks=134217727"}, {formatPS2_FN, 0, CARD_TYPE_PS2, 0x7FFFFFF0}},
    {"PS2 blocks past the largest page count", PS2_CARD, NO_CARD,
     {"-nformat", "-tblocks=134217728"}, {PAGE_COUNT_TOO_LARGE}},
    {"PS2 blocks that once wrapped to 0 pages", PS2_CARD, NO_CARD,
     {"-nformat", "-tblocks=268435456"}, {PAGE_COUNT_TOO_LARGE}},
    {"forced blocks past the largest page count", NO_CARD, NO_CARD,
     {"-forceps2", "-bsize=65535", "-nformat", "-tblocks=40000"}, {PAGE_COUNT_TOO_LARGE}},
    {"forced PS2 alone on a known card", PS2_CARD, NO_CARD, {"-nformat", "-forceps2"},
     {formatPS2_FN, 0, CARD_TYPE_PS2, 16384, 0, 0, 1, 16, 512, 0x2b}},
    {"forced PS2 with blocks on an unknown card", NO_CARD, NO_CARD,
     {"-forceps2", "-tblocks=2048", "-bsize=32", "-nformat"},
     {formatPS2_FN, 0, CARD_TYPE_PS2, 65536, 0, 0, 1, 32, 512, 0x2b}},
    {"forced PS2 geometry passed as given", ODD_CARD, NO_CARD,
     {"-forceps2", "-psize=1024", "-bsize=8", "-mcflags=0x3b", "-unformat"},
     {unformatPS2_FN, 0, CARD_TYPE_PS2, 16384, 0, 0, 1, 8, 1024, 0x3b}},
    {"forced PS2 on a PSX card", PSX_CARD, NO_CARD, {"-forceps2", "-fformat"},
     {formatPS2_FN, 0, CARD_TYPE_PS2, 16384, 1, 0, 1, 16, 512, 0x2b}},
    {"forced PSX on a PS2 card stays PS2", PS2_CARD, NO_CARD, {"-forcepsx", "-unformat"},
     {unformatPS2_FN, 0, CARD_TYPE_PS2}},
    {"PSX quick format ignores pages", PSX_CARD, NO_CARD, {"-fformat", "-tpages=99"},
     {formatPSX_FN, 0, CARD_TYPE_PSX, 0, 1}},
    {"PSX full format", PSX_CARD, NO_CARD, {"-nformat"}, {formatPSX_FN, 0, CARD_TYPE_PSX}},
    {"PSX unformat", PSX_CARD, NO_CARD, {"-unformat"}, {unformatPSX_FN, 0, CARD_TYPE_PSX}},
    {"PocketStation make image", PDA_CARD, NO_CARD, {"-make_img=mass0:pda.mcr"},
     {writePSXimage_FN, 0, CARD_TYPE_PDA}},
    {"PocketStation restore image in port 1", NO_CARD, PDA_CARD,
     {"-restore_img=mass:pda.mcr", "-port=1"}, {readPSXimage_FN, 1, CARD_TYPE_PDA}},
    {"forced PSX on an unknown card is forced", NO_CARD, NO_CARD, {"-forcepsx", "-unformat"},
     {unformatPSX_FN, 0, CARD_TYPE_PSX, 0, 0, 0, 1}},
    {"forced PSX on a PocketStation", PDA_CARD, NO_CARD, {"-forcepsx", "-nformat"},
     {formatPSX_FN, 0, CARD_TYPE_PDA, 0, 0, 0, 1}},
    {"no card and no force", NO_CARD, PS2_CARD, {"-nformat"}, {0}},
    {"card of another kind and no force", ODD_CARD, NO_CARD, {"-unformat"}, {0}},
    {"no command", PS2_CARD, NO_CARD, {"-port=0"}, {0}},
};

class RequestTest : public twk_test::CoreTest {};

TEST_F(RequestTest, CommandLinesAndTheRequestEachBuilds)
{
    for (const RequestCase &c : requestCases) {
        SCOPED_TRACE(c.name);
        Argv argv(c.arguments);
        parseCommandLine(argv.argc(), argv.argv());
        const CardInfo table[CARD_PORT_COUNT] = {c.port0, c.port1};
        CardOpRequest request;
        memset(&request, 0, sizeof(request));
        int function = fillRequestCmd(&commandLineOptions, table, &request);
        EXPECT_EQ(function, c.sent.function);
        if (function > 0 && c.sent.function > 0) {
            EXPECT_EQ(differences(request, c.sent), "");
        }
        // The paths are the path rules' business.
        EXPECT_EQ(request.imagePath[0], '\0');
        EXPECT_EQ(request.infoPath[0], '\0');
    }
}

struct HddPathCase {
    std::string imagePath;
    PathRuleResult result;
    std::string partition;
    std::string requestPath;
};

TEST(HddPathRule, SplitsPartitionAndFile)
{
    std::string file250(250, 'f');
    const HddPathCase cases[] = {
        {"hdd0:__common/card.bin", PATH_OK, "hdd0:__common", "pfs0:card.bin"},
        {"hdd0:/__common/card.bin", PATH_OK, "hdd0:__common", "pfs0:card.bin"},
        {"hdd0:__common/dir/card.bin", PATH_OK, "hdd0:__common", "pfs0:dir/card.bin"},
        {"hdd0:__common/", PATH_OK, "hdd0:__common", "pfs0:"},
        {"hdd0:nopartition", PATH_NO_SLASH, "", ""},
        {"hdd0:/", PATH_NO_SLASH, "", ""},
        {"hdd0:", PATH_NO_SLASH, "", ""},
        // A device named before "hdd0:" is no partition of the hard disk.
        {"mass0:hdd0:a/b", PATH_NOT_AT_START, "", ""},
        {"/hdd0:a/b", PATH_NOT_AT_START, "", ""},
        {"hdd0:p/" + file250, PATH_OK, "hdd0:p", "pfs0:" + file250},
        {"hdd0:p/" + file250 + "g", PATH_TOO_LONG, "", ""},
    };
    for (const HddPathCase &c : cases) {
        SCOPED_TRACE(c.imagePath);
        char partition[PARTITION_BUFFER_SIZE];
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
    std::string path = "hdd0:" + std::string(IMAGE_PATH_MAX - 5, 'p');
    char partition[PARTITION_BUFFER_SIZE];
    char requestPath[CARD_PATH_SIZE] = {};
    EXPECT_EQ(splitHddPath(path.c_str(), partition, requestPath), PATH_NO_SLASH);
    EXPECT_EQ(std::string(partition), path);
}

TEST(InfoPathRule, ExtensionBecomesMci)
{
    std::string stem251(251, 's');
    const struct {
        std::string imagePath;
        PathRuleResult result;
        std::string infoPath;
    } cases[] = {
        {"pfs0:x", PATH_OK, "pfs0:x.mci"},
        {"pfs0:card.bin", PATH_OK, "pfs0:card.mci"},
        {"mass0:card.b", PATH_OK, "mass0:card.mci"},
        {"mass0:card.", PATH_OK, "mass0:card.mci"},
        {"mass0:card.backup", PATH_OK, "mass0:card.mci"},
        {"mass:a.b.c", PATH_OK, "mass:a.b.mci"},
        // Only the file name's extension: a dot in a folder's name or a
        // leading dot is none.
        {"mass0:sub.d/img", PATH_OK, "mass0:sub.d/img.mci"},
        {"mass0:sub.d/img.bin", PATH_OK, "mass0:sub.d/img.mci"},
        {"mass0:./dotx", PATH_OK, "mass0:./dotx.mci"},
        {"mass0:.card", PATH_OK, "mass0:.card.mci"},
        {"pfs0:dir/.card.bin", PATH_OK, "pfs0:dir/.card.mci"},
        {stem251, PATH_OK, stem251 + ".mci"},
        {stem251 + ".binary", PATH_OK, stem251 + ".mci"},
        {stem251 + "t", PATH_TOO_LONG, ""},
        {stem251 + "t.b", PATH_TOO_LONG, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.imagePath);
        char infoPath[CARD_PATH_SIZE];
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
    EXPECT_EQ(findChar(empty, '\0'), nullptr);
    EXPECT_EQ(findChar(text, '/'), text + 9);
    EXPECT_EQ(findChar(text, 'h'), text);
    EXPECT_EQ(findChar(text, 'e'), text + 17);
    EXPECT_EQ(findChar(text, 'x'), nullptr);
    EXPECT_EQ(findChar(text, '\0'), nullptr);
}

} // namespace
