// A booted console for the application core's tests, with the clock sped up.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/console.h"

namespace twk_test {

// Boots a console (clock x100 unless a test sets options first; no echo,
// headless) for each test and powers it off afterwards; the core's records
// are reset between tests.
class CoreTest : public ::testing::Test {
protected:
    CoreTest();
    void SetUp() override;
    void TearDown() override;
    twk::ConsoleOptions options;
};

// argv for the driver: "tarnwick_cmd" followed by the arguments.
class Argv {
public:
    explicit Argv(const std::vector<std::string> &arguments);
    int argc() const { return static_cast<int>(pointers.size()) - 1; }
    const char *const *argv() const { return pointers.data(); }

private:
    std::vector<std::string> strings;
    std::vector<const char *> pointers;
};

// The lines of a console text, without their '\n'.
std::vector<std::string> lines(const std::string &text);

} // namespace twk_test
