// The skin's tests: the console fixture and the stored pictures read from their files.
#include "tests/skin/skin_fixture.h"

#include <cstring>
#include <filesystem>

#include "ee/engine/card_engine.h"
#include "ee/ui/menu_state.h"
#include "ee/ui/tga.h"
#include "tools/screens/scenes.h"

namespace twk::skintest {
namespace {

constexpr double FAST_CLOCK = 1000; // a vertical sync every 20 host microseconds

} // namespace

// Runs before every test, so each test gets a newly booted console and the same zeroed menu state,
// card table and card status, whatever earlier tests left behind.
void SkinTest::SetUp()
{
    ConsoleOptions options = twk::test::testConsoleOptions();
    options.clockSpeed = FAST_CLOCK;
    console = std::make_unique<twk::test::TestConsole>(options);
    // A fatal failure in SetUp keeps gtest from running the test body, and the console's error
    // text says why the boot failed.
    ASSERT_TRUE(console->booted()) << console->error();
    twk::screens::prepareScreen();
    // Zeroed before initMenuState so that any field it leaves alone starts at zero rather than at
    // a previous test's value.
    std::memset(&MenuState, 0, sizeof MenuState);
    initMenuState();
    std::memset(cardTable, 0, sizeof cardTable);
    std::memset(&cardOpStatus, 0, sizeof cardOpStatus);
}

void SkinTest::TearDown() { console.reset(); }

StoredPicture readStoredPicture(int picture)
{
    namespace fs = std::filesystem;
    char prefix[4];
    // Four bytes fit two digits, the underscore and the terminator, so picture 5 gives "05_".
    std::snprintf(prefix, sizeof prefix, "%02d_", picture);
    StoredPicture stored;
    for (const fs::directory_entry &entry : fs::directory_iterator(TWK_SOURCE_DIR "/assets/skin")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || entry.path().extension() != ".tga")
            continue;
        std::vector<u8> file = twk::test::readFile(entry.path());
        if (file.size() < TGA_HEADER_SIZE)
            return stored;
        // The header's fields are little-endian: bytes 0x80 then 0x02 give 640.
        stored.width = file[TGA_WIDTH_AT] | file[TGA_WIDTH_AT + 1] << 8;
        stored.height = file[TGA_HEIGHT_AT] | file[TGA_HEIGHT_AT + 1] << 8;
        stored.bitsPerPixel = file[TGA_BITS_PER_PIXEL_AT];
        const size_t bytes = size_t(stored.width) * stored.height * (stored.bitsPerPixel / 8);
        // A pixel block cut short returns the header's values filled in but no pixels, and callers
        // test for empty pixels.
        if (file.size() < TGA_HEADER_SIZE + bytes)
            return stored;
        stored.pixels.assign(file.begin() + TGA_HEADER_SIZE, file.begin() + TGA_HEADER_SIZE + bytes);
        return stored;
    }
    return stored;
}

} // namespace twk::skintest
