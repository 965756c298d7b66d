// Byte helpers for tests: patterned bytes and comparers.
#include "tests/support/bytes.h"

#include <algorithm>
#include <cstdio>

namespace twk::test {
namespace {

// Bytes shown on each side from the first difference on.
constexpr std::size_t SHOWN_BYTES = 16;
// Differing bytes listed in one failure message at most.
constexpr std::size_t MAX_LISTED_DIFFERENCES = 32;

// Appends each byte in [from, to) as two upper-case hex digits and a space, so {0x0A, 0xFF} gives
// "0A FF ". The result is empty when from >= to. Each cell holds the two digits, the space and the
// terminator.
std::string hexLine(const std::uint8_t *bytes, std::size_t from, std::size_t to)
{
    std::string text;
    char cell[4];
    for (std::size_t i = from; i < to; ++i) {
        std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
        text += cell;
    }
    return text;
}

// The first difference in the common length, how many bytes differ in it, and
// both sides from there.
std::string describeFrom(const std::uint8_t *expected, std::size_t expectedSize,
                         const std::uint8_t *actual, std::size_t actualSize,
                         std::uint64_t baseOffset)
{
    // For example, expected {1,2,3} and actual {1,9,3,4} give common 3, first 1, one differing
    // byte and a lengths prefix. When one side is a prefix of the other, first stops at common and
    // the shorter side's hex line is empty.
    std::size_t common = std::min(expectedSize, actualSize);
    std::size_t first = 0;
    while (first < common && expected[first] == actual[first])
        ++first;
    if (first == common && expectedSize == actualSize)
        return {};
    // Only bytes from the first difference up to the common length are counted; bytes beyond the
    // shorter side are reported through the lengths instead.
    std::size_t differing = 0;
    for (std::size_t i = first; i < common; ++i)
        differing += expected[i] != actual[i];
    std::string text;
    if (expectedSize != actualSize)
        text = "lengths " + std::to_string(expectedSize) + " (expected) and " +
               std::to_string(actualSize) + "; ";
    char where[64];
    // The offset is shown in decimal and in hex, shifted by baseOffset so that a slice of a larger
    // buffer reports offsets in that buffer.
    std::snprintf(where, sizeof where, "%llu (0x%llx)",
                  static_cast<unsigned long long>(baseOffset + first),
                  static_cast<unsigned long long>(baseOffset + first));
    return text + "bytes differ from offset " + where + " (" + std::to_string(differing) +
           " of " + std::to_string(common) + " differ)\n  expected: " +
           hexLine(expected, first, std::min(expectedSize, first + SHOWN_BYTES)) +
           "\n  actual:   " + hexLine(actual, first, std::min(actualSize, first + SHOWN_BYTES));
}

} // namespace

std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    // For seed 0 the state starts at 1 rather than 0; a zero state would stay zero under the
    // shifts and give all-zero bytes.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is the low 8 bits of the state after one xorshift step.
        b = std::uint8_t(x);
    }
    return bytes;
}

std::string describeDifference(const std::uint8_t *expected, const std::uint8_t *actual,
                               std::size_t size, std::uint64_t baseOffset)
{
    // Both sides have the same size, so the message never carries the lengths prefix.
    return describeFrom(expected, size, actual, size, baseOffset);
}

std::string describeDifference(const std::vector<std::uint8_t> &expected,
                               const std::vector<std::uint8_t> &actual)
{
    return describeFrom(expected.data(), expected.size(), actual.data(), actual.size(), 0);
}

::testing::AssertionResult sameBytes(const std::vector<std::uint8_t> &expected,
                                     const std::vector<std::uint8_t> &actual)
{
    // An empty description means equal sizes and equal bytes.
    std::string difference = describeDifference(expected, actual);
    if (difference.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference;
}

::testing::AssertionResult bytesEqual(const std::vector<std::uint8_t> &expected,
                                      const std::vector<std::uint8_t> &actual)
{
    return sameBytes(expected, actual);
}

::testing::AssertionResult bytesEqual(const void *expected, const void *actual, std::size_t size)
{
    const std::uint8_t *want = static_cast<const std::uint8_t *>(expected);
    const std::uint8_t *got = static_cast<const std::uint8_t *>(actual);
    std::size_t differences = 0;
    std::string listing;
    // Every differing byte is counted, but only the first MAX_LISTED_DIFFERENCES get a line. With
    // 40 differences the message reads "40 of size bytes differ" followed by 32 offset lines. A
    // size of 0 always succeeds.
    for (std::size_t i = 0; i < size; i++) {
        if (want[i] == got[i])
            continue;
        if (differences++ < MAX_LISTED_DIFFERENCES) {
            char line[64];
            std::snprintf(line, sizeof line, "\n  offset 0x%zx: expected %02X, got %02X", i,
                          want[i], got[i]);
            listing += line;
        }
    }
    if (differences == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences << " of " << size << " bytes differ"
                                         << listing;
}

} // namespace twk::test
