// Card files: kind and geometry from name and size, blank files, insertion and its refusals.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/console/card_file.h"
#include "platform/console/cards.h"
#include "storage_test_support.h"

namespace {

using namespace storage_test;
using twk::CardKind;

constexpr std::uint64_t RAW_PAGE = 528;
constexpr std::uint64_t RAW_BLOCK = 16 * RAW_PAGE;

struct GeometryCase {
    const char *name;
    std::uint64_t size;
    bool good;
    CardKind kind;
    std::uint32_t pageCount; // good cases
    const char *error;       // bad cases: the whole message
};

const GeometryCase GEOMETRY_CASES[] = {
    {"card.ps2", 16384 * RAW_PAGE, true, CardKind::PS2, 16384, nullptr},
    {"big.PS2", 262144 * RAW_PAGE, true, CardKind::PS2, 262144, nullptr},
    {"one-block.ps2", RAW_BLOCK, true, CardKind::PS2, 16, nullptr},
    {"psx.mcr", 131072, true, CardKind::PSX, 1024, nullptr},
    {"pocket.pda", 131072, true, CardKind::PDA, 1024, nullptr},
    {"card.ps2", 1000, false, CardKind::PS2, 0,
     "card.ps2: 1000 bytes is not a whole number of 528-byte pages"},
    {"card.ps2", 8388608, false, CardKind::PS2, 0,
     "card.ps2: 8388608 bytes is not a whole number of 528-byte pages"},
    {"card.ps2", 15 * RAW_PAGE, false, CardKind::PS2, 0,
     "card.ps2: 7920 bytes is not a whole number of 16-page blocks (8448 bytes each)"},
    {"card.ps2", 0, false, CardKind::PS2, 0, "card.ps2: 0 bytes is an empty card file"},
    {"psx.mcr", 131073, false, CardKind::PSX, 0,
     "psx.mcr: 131073 bytes is not the size of a PSX card file (131072 bytes)"},
    {"pocket.pda", 0, false, CardKind::PDA, 0,
     "pocket.pda: 0 bytes is not the size of a PocketStation file (131072 bytes)"},
    {"card.bin", 16384 * RAW_PAGE, false, CardKind::PS2, 0,
     "card.bin: not a card file name (.ps2 for a PS2 card, .mcr for a PSX card, .pda for a "
     "PocketStation)"},
};

TEST(CardFile, GeometryFromNameAndSize)
{
    for (const GeometryCase &c : GEOMETRY_CASES) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        twk::CardGeometry geometry;
        std::string error;
        bool good = twk::cardGeometryFromFile(c.name, c.size, &geometry, &error);
        ASSERT_EQ(good, c.good) << error;
        if (!good) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        EXPECT_EQ(geometry.kind, c.kind);
        EXPECT_EQ(geometry.pageCount, c.pageCount);
        EXPECT_EQ(geometry.fileSize, c.size);
        if (c.kind == CardKind::PS2) {
            EXPECT_EQ(geometry.pageSize, 512);
            EXPECT_EQ(geometry.spareSize, 16);
            EXPECT_EQ(geometry.pagesPerBlock, 16);
            EXPECT_EQ(geometry.cardFlags, 0x2B);
            EXPECT_EQ(geometry.pageOffset(3), 3 * RAW_PAGE);
        } else {
            EXPECT_EQ(geometry.pageSize, 128);
            EXPECT_EQ(geometry.spareSize, 0);
            EXPECT_EQ(geometry.pageOffset(3), 3 * 128u);
        }
    }
}

TEST(CardFile, ErasedByteFollowsFlag0x10)
{
    EXPECT_EQ(twk::erasedByte(0x2B), 0xFF);
    EXPECT_EQ(twk::erasedByte(0x3B), 0x00);
    EXPECT_EQ(twk::erasedByte(0x10), 0x00);
    EXPECT_EQ(twk::erasedByte(0x00), 0xFF);
}

struct BlankCase {
    const char *name;
    CardKind kind;
    std::uint32_t pageCount;
    std::uint64_t size;
    std::uint8_t fill;
};

TEST(CardFile, BlankFilesAreErasedPs2OrZeroedPsx)
{
    TempFolder folder;
    const BlankCase cases[] = {
        {"card.ps2", CardKind::PS2, 16384, 16384 * RAW_PAGE, 0xFF},
        {"small.ps2", CardKind::PS2, 32, 32 * RAW_PAGE, 0xFF},
        {"psx.mcr", CardKind::PSX, 0, 131072, 0x00},
        {"pocket.pda", CardKind::PDA, 12345, 131072, 0x00},
    };
    for (const BlankCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::string path = folder.file(c.name);
        writeFile(path, std::vector<std::uint8_t>(7, 0x55)); // overwritten
        ASSERT_TRUE(twk::createCardFile(path, c.kind, c.pageCount, &error)) << error;
        std::vector<std::uint8_t> bytes = readFile(path);
        ASSERT_EQ(bytes.size(), c.size);
        std::vector<std::uint8_t> expected(c.size, c.fill);
        EXPECT_EQ(describeDifference(expected.data(), bytes.data(), c.size), "");
    }
}

TEST(CardFile, BlankFileRefusals)
{
    TempFolder folder;
    struct Refusal {
        std::string path;
        CardKind kind;
        std::uint32_t pageCount;
        std::string error;
    };
    const Refusal cases[] = {
        {folder.file("a.ps2"), CardKind::PS2, 0,
         folder.file("a.ps2") + ": 0 pages is not a whole, nonzero number of 16-page blocks"},
        {folder.file("a.ps2"), CardKind::PS2, 100,
         folder.file("a.ps2") + ": 100 pages is not a whole, nonzero number of 16-page blocks"},
        {folder.file("a.mcr"), CardKind::PS2, 16,
         folder.file("a.mcr") + ": a PS2 card file must end in .ps2"},
        {folder.file("a.ps2"), CardKind::PSX, 0,
         folder.file("a.ps2") + ": a PSX card file must end in .mcr"},
        {folder.file("none/a.ps2"), CardKind::PS2, 16,
         folder.file("none/a.ps2") + ": No such file or directory"},
    };
    for (const Refusal &c : cases) {
        std::string error;
        EXPECT_FALSE(twk::createCardFile(c.path, c.kind, c.pageCount, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(CardFile, InsertionRefusalsNameThePortAndTheFile)
{
    TempFolder folder;
    Console console;
    std::string error;
    std::string good = folder.file("good.ps2");
    ASSERT_TRUE(twk::createCardFile(good, CardKind::PS2, 64, &error)) << error;
    std::string odd = folder.file("odd.ps2");
    writeFile(odd, std::vector<std::uint8_t>(1000, 0xFF));
    std::string shortPsx = folder.file("short.mcr");
    writeFile(shortPsx, std::vector<std::uint8_t>(100, 0));

    struct Refusal {
        int port;
        std::string path;
        std::string error;
    };
    const Refusal cases[] = {
        {0, odd, "port 0: " + odd + ": 1000 bytes is not a whole number of 528-byte pages"},
        {1, shortPsx, "port 1: " + shortPsx + ": 100 bytes is not the size of a PSX card file (131072 bytes)"},
        {0, folder.file("missing.ps2"), "port 0: " + folder.file("missing.ps2") + ": No such file or directory"},
        {0, folder.path(), "port 0: " + folder.path() + ": Is a directory"},
        {2, good, "port 2: no such port (ports are 0 and 1)"},
    };
    for (const Refusal &c : cases) {
        EXPECT_FALSE(twk::insertCard(c.port, c.path, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(twk::cardInserted(c.port));
    }
}

TEST(CardFile, CardFileInUseIsRefused)
{
    TempFolder folder;
    Console console;
    std::string error;
    std::string path = folder.file("card.ps2");
    ASSERT_TRUE(twk::createCardFile(path, CardKind::PS2, 64, &error)) << error;

    // Another program holds the file.
    int other = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(twk::insertCard(0, path, &error));
    EXPECT_EQ(error, "port 0: " + path + ": in use by another program");
    ::close(other);

    // Once free it goes in; then nobody else can take it, not even the other port.
    ASSERT_TRUE(twk::insertCard(0, path, &error)) << error;
    EXPECT_FALSE(twk::insertCard(1, path, &error));
    EXPECT_EQ(error, "port 1: " + path + ": already in port 0");
    EXPECT_FALSE(twk::insertCard(0, path, &error));
    EXPECT_EQ(error, "port 0: already holds " + path);
    other = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(twk::createCardFile(path, CardKind::PS2, 64, &error));
    EXPECT_EQ(error, path + ": in use by another program");

    // Pulled, the file is free again.
    twk::pullCard(0);
    EXPECT_FALSE(twk::cardInserted(0));
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_TRUE(twk::insertCard(1, path, &error)) << error;
}

TEST(CardFile, PowerOffReleasesTheCards)
{
    TempFolder folder;
    std::string error;
    std::string path = folder.file("card.mcr");
    ASSERT_TRUE(twk::createCardFile(path, CardKind::PSX, 0, &error)) << error;
    {
        Console console;
        ASSERT_TRUE(twk::insertCard(1, path, &error)) << error;
        EXPECT_TRUE(twk::cardInserted(1));
        EXPECT_EQ(twk::cardBytes(1).size(), 131072u);
    }
    EXPECT_FALSE(twk::cardInserted(1));
    int other = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

} // namespace
