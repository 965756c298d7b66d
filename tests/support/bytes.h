// Byte helpers for tests: patterned bytes, and where two byte strings differ, as text or as a gtest assertion.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace twk::test {

// Bytes that differ from place to place and from seed to seed (a xorshift
// sequence), the same for the same size and seed.
std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint32_t seed);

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
