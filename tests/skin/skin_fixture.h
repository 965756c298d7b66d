// The skin's tests: a headless console with the GUI edition's screen and the skin loaded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "tests/support/files.h"
#include "tests/support/test_console.h"

namespace twk::skintest {

// Boots a console for each test (clock sped up so that flips cost little),
// sets the screen up, loads the skin once per process and resets the
// program's choices, card table and status.
class SkinTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<twk::test::TestConsole> console;
};

// The stored pixel block of picture n (1 to 50) as its TGA file in
// assets/skin holds it, with the header's width and height and bits per
// pixel. Empty when the file cannot be read.
struct StoredPicture {
    u32 width = 0;
    u32 height = 0;
    u32 bitsPerPixel = 0;
    std::vector<u8> pixels;
};
StoredPicture readStoredPicture(int picture);

} // namespace twk::skintest
