// A booted console for the application core's tests, with the clock sped up.
#include "core_fixture.h"

#include <cstring>

#include "ee/core/command_line.h"
#include "ee/core/modules.h"
#include "ee/engine/card_engine.h"

namespace twk_test {

// The clock speed is set in the constructor, before SetUp boots, so a derived test can change
// options in its own constructor first.
CoreTest::CoreTest()
{
    options.clockSpeed = 100.0;
}

void CoreTest::SetUp()
{
    std::string error;
    // A failed boot ends the test here and reports the console's error text.
    ASSERT_TRUE(twk::bootConsole(options, &error)) << error;
    // The core's global records are zeroed after the boot, so one test's parse or card state
    // cannot leak into the next.
    memset(&commandLineOptions, 0, sizeof(commandLineOptions));
    memset(&cardOpStatus, 0, sizeof(cardOpStatus));
    memset(&cardOpRequest, 0, sizeof(cardOpRequest));
    memset(cardTable, 0, sizeof(cardTable));
    memset(loadedModules, 0, sizeof(loadedModules));
}

void CoreTest::TearDown()
{
    twk::powerOffConsole();
}

Argv::Argv(const std::vector<std::string> &arguments)
{
    strings.push_back("tarnwick_cmd");
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    // Pointers are taken only after every string is stored, because growing strings could move the
    // characters that earlier c_str() pointers refer to.
    for (const std::string &s : strings)
        pointers.push_back(s.c_str());
    // A trailing null, as argv[argc] is in C; argc() leaves it out of the count.
    pointers.push_back(nullptr);
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    size_t start = 0;
    // "a\n\nb" gives "a", "", "b"; a final '\n' adds no empty line, and a last line without one is
    // still returned.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

} // namespace twk_test
