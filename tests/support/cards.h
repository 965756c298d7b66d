// Card sizes the tests use, from the card's own geometry.
#pragma once

#include <cstdint>

#include "common/memory_card.h"

namespace twk::test {

constexpr std::uint32_t MIB = 1u << 20;
// The common card: 8 MiB of PS2 pages.
constexpr std::uint32_t PS2_PAGES_8MB = 8 * MIB / PS2_PAGE_SIZE;

} // namespace twk::test
