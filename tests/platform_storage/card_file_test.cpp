// Card files: kind and geometry from name and size, blank files, insertion and its refusals.
#include <fcntl.h>
#include <unistd.h>

#include "platform/console/card_file.h"
#include "platform/console/cards.h"
#include "storage_test_support.h"

namespace {

using namespace storage_test;
using twk::CardKind;

// A raw PS2 page is 528 bytes: the 512 data bytes plus 16 spare bytes that the geometry test
// expects for every PS2 card.
constexpr std::uint64_t RAW_PAGE = 528;
// One 16-page block is 16 × 528 = 8448 bytes, the smallest PS2 card file that is accepted.
constexpr std::uint64_t RAW_BLOCK = 16 * RAW_PAGE;

struct GeometryCase {
    const char *name;
    std::uint64_t size;
    bool good;
    CardKind kind;
    // Left at zero for refused cases, which are checked only by their message.
    std::uint32_t pageCount = 0; // good cases
    // Compared whole, so a change to any refusal's wording has to be made here as well.
    const char *error = nullptr; // bad cases: the whole message
};

// The refused sizes fail on separate checks. 1000 and 8388608 are not multiples of 528 (8388608 /
// 528 = 15887.5). 15 × 528 = 7920 is whole pages but not a whole block. Zero has a message of its
// own. PSX and PDA files must be exactly 131072 bytes. An unknown extension is refused whatever
// the size.
const GeometryCase GEOMETRY_CASES[] = {
    {.name = "card.ps2", .size = 16384 * RAW_PAGE, .good = true, .kind = CardKind::PS2,
     .pageCount = 16384},
    {.name = "big.PS2", .size = 262144 * RAW_PAGE, .good = true, .kind = CardKind::PS2,
     .pageCount = 262144},
    {.name = "one-block.ps2", .size = RAW_BLOCK, .good = true, .kind = CardKind::PS2,
     .pageCount = 16},
    {.name = "psx.mcr", .size = 131072, .good = true, .kind = CardKind::PSX, .pageCount = 1024},
    {.name = "pocket.pda", .size = 131072, .good = true, .kind = CardKind::PDA, .pageCount = 1024},
    {.name = "card.ps2", .size = 1000, .good = false, .kind = CardKind::PS2,
     .error = "card.ps2: 1000 bytes is not a whole number of 528-byte pages"},
    {.name = "card.ps2", .size = 8388608, .good = false, .kind = CardKind::PS2,
     .error = "card.ps2: 8388608 bytes is not a whole number of 528-byte pages"},
    {.name = "card.ps2", .size = 15 * RAW_PAGE, .good = false, .kind = CardKind::PS2,
     .error = "card.ps2: 7920 bytes is not a whole number of 16-page blocks (8448 bytes each)"},
    {.name = "card.ps2", .size = 0, .good = false, .kind = CardKind::PS2,
     .error = "card.ps2: 0 bytes is an empty card file"},
    {.name = "psx.mcr", .size = 131073, .good = false, .kind = CardKind::PSX,
     .error = "psx.mcr: 131073 bytes is not the size of a PSX card file (131072 bytes)"},
    {.name = "pocket.pda", .size = 0, .good = false, .kind = CardKind::PDA,
     .error = "pocket.pda: 0 bytes is not the size of a PocketStation file (131072 bytes)"},
    {.name = "card.bin", .size = 16384 * RAW_PAGE, .good = false, .kind = CardKind::PS2,
     .error = "card.bin: not a card file name (.ps2 for a PS2 card, .mcr for a PSX card, .pda for "
              "a PocketStation)"},
};

TEST(CardFile, GeometryFromNameAndSize)
{
    for (const GeometryCase &c : GEOMETRY_CASES) {
        // Names the failing case, because one test walks every row.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        twk::CardGeometry geometry;
        std::string error;
        bool good = twk::cardGeometryFromFile(c.name, c.size, &geometry, &error);
        // Stops the row here if success or refusal is wrong, since the later checks assume the
        // outcome matched.
        ASSERT_EQ(good, c.good) << error;
        if (!good) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        EXPECT_EQ(geometry.kind, c.kind);
        EXPECT_EQ(geometry.pageCount, c.pageCount);
        // The geometry keeps the file size it was given, not a size worked out from its page
        // count.
        EXPECT_EQ(geometry.fileSize, c.size);
        if (c.kind == CardKind::PS2) {
            EXPECT_EQ(geometry.pageSize, 512);
            EXPECT_EQ(geometry.spareSize, 16);
            EXPECT_EQ(geometry.pagesPerBlock, 16);
            EXPECT_EQ(geometry.cardFlags, 0x2B);
            // PS2 offsets count the spare bytes: page 3 starts at 3 × 528 = 1584.
            EXPECT_EQ(geometry.pageOffset(3), 3 * RAW_PAGE);
        } else {
            EXPECT_EQ(geometry.pageSize, 128);
            EXPECT_EQ(geometry.spareSize, 0);
            // PSX and PDA pages have no spare area, so page 3 starts at 3 × 128 = 384, and 131072
            // bytes hold 1024 pages.
            EXPECT_EQ(geometry.pageOffset(3), 3 * 128u);
        }
    }
}

TEST(CardFile, ErasedByteFollowsFlag0x10)
{
    // Only bit 0x10 decides. 0x2B (binary 0010 1011) leaves it clear, so erased bytes read 0xFF.
    // 0x3B and 0x10 set it, so they read 0x00. The other bits change nothing.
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
    // The byte every position of the new file must hold: 0xFF for PS2, 0x00 for PSX and PDA.
    std::uint8_t fill;
};

TEST(CardFile, BlankFilesAreErasedPs2OrZeroedPsx)
{
    TempFolder folder;
    // PSX and PDA files are 131072 bytes whatever page count is passed, here 0 and 12345. PS2
    // files are pageCount × 528 bytes.
    const BlankCase cases[] = {
        {.name = "card.ps2", .kind = CardKind::PS2, .pageCount = 16384, .size = 16384 * RAW_PAGE,
         .fill = 0xFF},
        {.name = "small.ps2", .kind = CardKind::PS2, .pageCount = 32, .size = 32 * RAW_PAGE,
         .fill = 0xFF},
        {.name = "psx.mcr", .kind = CardKind::PSX, .pageCount = 0, .size = 131072, .fill = 0x00},
        {.name = "pocket.pda", .kind = CardKind::PDA, .pageCount = 12345, .size = 131072,
         .fill = 0x00},
    };
    for (const BlankCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::string path = folder.file(c.name);
        // Seven bytes of 0x55 are written first, so the test shows that an existing file is
        // replaced and resized rather than kept.
        writeFile(path, std::vector<std::uint8_t>(7, 0x55)); // overwritten
        ASSERT_TRUE(twk::createCardFile(path, c.kind, c.pageCount, &error)) << error;
        std::vector<std::uint8_t> bytes = readFile(path);
        ASSERT_EQ(bytes.size(), c.size);
        std::vector<std::uint8_t> expected(c.size, c.fill);
        // describeDifference returns an empty string when the buffers match, and otherwise
        // describes the first mismatch.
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
    // A PS2 page count must be a nonzero multiple of 16, so 0 and 100 are refused. The extension
    // must match the kind. A missing folder yields the system's error text after the path.
    const Refusal cases[] = {
        {.path = folder.file("a.ps2"), .kind = CardKind::PS2, .pageCount = 0,
         .error = folder.file("a.ps2") +
                  ": 0 pages is not a whole, nonzero number of 16-page blocks"},
        {.path = folder.file("a.ps2"), .kind = CardKind::PS2, .pageCount = 100,
         .error = folder.file("a.ps2") +
                  ": 100 pages is not a whole, nonzero number of 16-page blocks"},
        {.path = folder.file("a.mcr"), .kind = CardKind::PS2, .pageCount = 16,
         .error = folder.file("a.mcr") + ": a PS2 card file must end in .ps2"},
        {.path = folder.file("a.ps2"), .kind = CardKind::PSX, .pageCount = 0,
         .error = folder.file("a.ps2") + ": a PSX card file must end in .mcr"},
        {.path = folder.file("none/a.ps2"), .kind = CardKind::PS2, .pageCount = 16,
         .error = folder.file("none/a.ps2") + ": No such file or directory"},
    };
    for (const Refusal &c : cases) {
        std::string error;
        // One error string is reused across cases, so each call must overwrite it rather than
        // append.
        EXPECT_FALSE(twk::createCardFile(c.path, c.kind, c.pageCount, &error));
        EXPECT_EQ(error, c.error);
    }
}

// A Console must exist while cards are inserted, and every refusal begins with "port N: ".
TEST(CardFile, InsertionRefusalsNameThePortAndTheFile)
{
    TempFolder folder;
    Console console;
    std::string error;
    std::string good = folder.file("good.ps2");
    // 64 pages is 4 blocks, a well-formed card used only by the bad-port row.
    ASSERT_TRUE(twk::createCardFile(good, CardKind::PS2, 64, &error)) << error;
    std::string odd = folder.file("odd.ps2");
    // 1000 bytes is not a whole number of 528-byte pages, so insertion fails on geometry.
    writeFile(odd, std::vector<std::uint8_t>(1000, 0xFF));
    std::string shortPsx = folder.file("short.mcr");
    writeFile(shortPsx, std::vector<std::uint8_t>(100, 0));

    struct Refusal {
        int port;
        std::string path;
        std::string error;
    };
    // Port 2 is refused for the port alone, even though good.ps2 is a valid file.
    const Refusal cases[] = {
        {.port = 0, .path = odd,
         .error = "port 0: " + odd + ": 1000 bytes is not a whole number of 528-byte pages"},
        {.port = 1, .path = shortPsx,
         .error = "port 1: " + shortPsx +
                  ": 100 bytes is not the size of a PSX card file (131072 bytes)"},
        {.port = 0, .path = folder.file("missing.ps2"),
         .error = "port 0: " + folder.file("missing.ps2") + ": No such file or directory"},
        {.port = 0, .path = folder.path(),
         .error = "port 0: " + folder.path() + ": Is a directory"},
        {.port = 2, .path = good, .error = "port 2: no such port (ports are 0 and 1)"},
    };
    for (const Refusal &c : cases) {
        EXPECT_FALSE(twk::insertCard(c.port, c.path, &error));
        EXPECT_EQ(error, c.error);
        // A refused insertion leaves the port empty.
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
    // lockAsAnotherProgram returns whether it could take the file as a separate program would, so
    // true here means the file is now held elsewhere.
    ASSERT_GE(other, 0);
    ASSERT_TRUE(twk::test::lockAsAnotherProgram(other));
    EXPECT_FALSE(twk::insertCard(0, path, &error));
    EXPECT_EQ(error, "port 0: " + path + ": in use by another program");
    ::close(other);

    // Once free it goes in; then nobody else can take it, not even the other port.
    ASSERT_TRUE(twk::insertCard(0, path, &error)) << error;
    // An inserted file cannot go into a second port, nor into its own port again, and the two
    // cases have different messages.
    EXPECT_FALSE(twk::insertCard(1, path, &error));
    EXPECT_EQ(error, "port 1: " + path + ": already in port 0");
    EXPECT_FALSE(twk::insertCard(0, path, &error));
    EXPECT_EQ(error, "port 0: already holds " + path);
    other = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    // While the card sits in port 0, the file can no longer be taken from outside.
    EXPECT_FALSE(twk::test::lockAsAnotherProgram(other));
    // createCardFile is refused on a held file, so an inserted card is never blanked.
    EXPECT_FALSE(twk::createCardFile(path, CardKind::PS2, 64, &error));
    EXPECT_EQ(error, path + ": in use by another program");

    // Pulled, the file is free again.
    twk::pullCard(0);
    EXPECT_FALSE(twk::cardInserted(0));
    // The descriptor opened before the pull can now take the file, which shows that pullCard
    // released it.
    EXPECT_TRUE(twk::test::lockAsAnotherProgram(other));
    ::close(other);
    // After the pull, the same file goes into the other port.
    EXPECT_TRUE(twk::insertCard(1, path, &error)) << error;
}

TEST(CardFile, PowerOffReleasesTheCards)
{
    TempFolder folder;
    std::string error;
    std::string path = folder.file("card.mcr");
    ASSERT_TRUE(twk::createCardFile(path, CardKind::PSX, 0, &error)) << error;
    {
        // The Console's scope is the power-on period; leaving the block powers the console off.
        Console console;
        ASSERT_TRUE(twk::insertCard(1, path, &error)) << error;
        EXPECT_TRUE(twk::cardInserted(1));
        // A PSX card's bytes are the whole 131072-byte file.
        EXPECT_EQ(twk::cardBytes(1).size(), 131072u);
    }
    // Power-off empties the ports and releases the file, so another program can take it.
    EXPECT_FALSE(twk::cardInserted(1));
    int other = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_TRUE(twk::test::lockAsAnotherProgram(other));
    ::close(other);
}

} // namespace
