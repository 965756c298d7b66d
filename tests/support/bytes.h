// Byte comparers for tests: where two byte strings differ, as text or as a gtest assertion.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace twk::test {

// Empty when equal; otherwise where the bytes first differ (offsets counted
// from baseOffset), how many differ, and the bytes from there on both sides.
std::string describeDifference(const std::uint8_t *expected, const std::uint8_t *actual,
                               std::size_t size, std::uint64_t baseOffset = 0);
// The same for two byte strings, their lengths included.
std::string describeDifference(const std::vector<std::uint8_t> &expected,
                               const std::vector<std::uint8_t> &actual);

// Equal bytes, or a failure that says where the first difference lies.
::testing::AssertionResult sameBytes(const std::vector<std::uint8_t> &expected,
                                     const std::vector<std::uint8_t> &actual);
::testing::AssertionResult bytesEqual(const std::vector<std::uint8_t> &expected,
                                      const std::vector<std::uint8_t> &actual);
// Equal bytes, or a failure that lists every byte that differs.
::testing::AssertionResult bytesEqual(const void *expected, const void *actual, std::size_t size);

} // namespace twk::test
