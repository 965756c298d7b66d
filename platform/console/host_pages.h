// Zeroed memory straight from the host's kernel, in huge pages where the host gives them.
//
// The first touch of fresh memory costs a page fault per 4 KiB page, and on a
// virtual machine a fault costs tens of microseconds: the few MiB a console
// touches (video memory, the card buffers) would cost a small command more than
// its work. A block is therefore aligned to a huge page and marked for huge
// pages, so that one fault brings 2 MiB; without them it still works, at the
// usual cost.
#pragma once

#include <cstddef>
#include <cstdint>

namespace twk {

class HostPages {
public:
    HostPages() = default;
    // size bytes, all zero; empty (false) when the host refuses them.
    explicit HostPages(std::size_t size);
    ~HostPages();
    HostPages(HostPages &&other) noexcept;
    HostPages &operator=(HostPages &&other) noexcept;
    HostPages(const HostPages &) = delete;
    HostPages &operator=(const HostPages &) = delete;

    std::uint8_t *data() const { return bytes_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return bytes_ != nullptr; }

private:
    std::uint8_t *bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mappedSize_ = 0; // whole huge pages
};

} // namespace twk
