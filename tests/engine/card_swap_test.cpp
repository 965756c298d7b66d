// A card pulled out, or swapped for another, while an operation runs: the
// operation stops and fails, and the card put in its place keeps every byte.
#include <cstring>

#include "tests/engine/engine_harness.h"

namespace engine_test {
namespace {

// A 1 MB PS2 card: the size plays no part.
constexpr std::uint32_t PAGES = 2048;
// The transfer at which the card leaves: well inside every operation.
constexpr std::uint64_t SWAP_AT = 40;
const char *const GONE_LINE = "IOP: the card in port 0 was pulled out or changed: the operation stops";

struct SwapCase {
    const char *name;
    int function;
    int cardType;
    bool quick = false;
    bool restore = false; // the request names an image file the test makes
    bool makeImage = false;
};

void PrintTo(const SwapCase &c, std::ostream *out) { *out << c.name; }

void setPath(char (&field)[CARD_PATH_SIZE], const char *path)
{
    std::memset(field, 0, sizeof field);
    std::strncpy(field, path, sizeof field - 1);
}

class EngineCardSwap : public EngineTest,
                       public ::testing::WithParamInterface<std::tuple<SwapCase, bool>> {};

TEST_P(EngineCardSwap, StopsTheOperationAndLeavesTheNewCardAlone)
{
    const auto &[c, swapped] = GetParam();
    const bool ps2 = c.cardType == CARD_TYPE_PS2;
    boot();
    std::string a = ps2 ? patternedPs2Card("a.ps2", PAGES, 1) : patternedPsxCard("a.mcr", 1);
    std::string b = ps2 ? patternedPs2Card("b.ps2", PAGES, 2) : patternedPsxCard("b.mcr", 2);
    insert(0, a);
    startEngine();
    if (c.restore) {
        Bytes image = patternBytes(ps2 ? PAGES * PS2_PAGE_SIZE : 1024 * PSX_FRAME_SIZE, 3);
        ASSERT_TRUE(twk::test::writeFile(hostFolder_ / "image.bin", image));
    }
    const Bytes bBefore = twk::test::readFile(b);
    twk::CardFaults faults;
    faults.pullAtTransfer = SWAP_AT;
    if (swapped)
        faults.swapInAtPull = b;
    twk::setCardFaults(0, faults);
    twk::clearConsoleText();

    CardOpRequest r = request(0, c.cardType);
    r.quick = c.quick;
    setPath(r.imagePath, "host:image.bin");
    setPath(r.infoPath, "host:image.mci");
    CardOpStatus end = run(c.function, r);
    EXPECT_EQ(end.finished, 1);
    EXPECT_EQ(end.failed, 1);
    EXPECT_LT(end.progress, 1000);

    EXPECT_EQ(twk::cardInserted(0), swapped);
    if (swapped)
        twk::pullCard(0);
    EXPECT_TRUE(sameBytes(bBefore, twk::test::readFile(b)));
    // One line says why; no transfer after it is tried and logged as a bad
    // page, block or frame.
    EXPECT_EQ(iopCount(GONE_LINE), 1u) << twk::iopConsoleText();
    for (const char *failure : {"IOP: EraseBlock", "WritePage", "Found bad block",
                                "IOP: problem reading", "IOP: psx write page",
                                "IOP: problem writing"})
        EXPECT_TRUE(iopLines(failure).empty()) << failure;
}

INSTANTIATE_TEST_SUITE_P(
    , EngineCardSwap,
    ::testing::Combine(
        ::testing::Values(
            SwapCase{.name = "Ps2FullFormat", .function = formatPS2_FN, .cardType = CARD_TYPE_PS2},
            SwapCase{.name = "Ps2QuickFormat", .function = formatPS2_FN, .cardType = CARD_TYPE_PS2,
                     .quick = true},
            SwapCase{.name = "Ps2Unformat", .function = unformatPS2_FN, .cardType = CARD_TYPE_PS2},
            SwapCase{.name = "Ps2MakeImage", .function = writePS2image_FN,
                     .cardType = CARD_TYPE_PS2, .makeImage = true},
            SwapCase{.name = "Ps2Restore", .function = readPS2image_FN, .cardType = CARD_TYPE_PS2,
                     .restore = true},
            SwapCase{.name = "PsxFormat", .function = formatPSX_FN, .cardType = CARD_TYPE_PSX},
            SwapCase{.name = "PsxUnformat", .function = unformatPSX_FN, .cardType = CARD_TYPE_PSX},
            SwapCase{.name = "PsxMakeImage", .function = writePSXimage_FN,
                     .cardType = CARD_TYPE_PSX, .makeImage = true},
            SwapCase{.name = "PsxRestore", .function = readPSXimage_FN, .cardType = CARD_TYPE_PSX,
                     .restore = true}),
        ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "Swapped" : "Pulled");
    });

} // namespace
} // namespace engine_test
