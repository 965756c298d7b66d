// Zeroed memory from the host's kernel, aligned to and marked for huge pages.
#include "platform/console/host_pages.h"

#include <sys/mman.h>

#include <utility>

namespace twk {
namespace {

constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

std::size_t wholeHugePages(std::size_t size)
{
    return (size + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
}

} // namespace

HostPages::HostPages(std::size_t size)
{
    if (size == 0)
        return;
    const std::size_t wanted = wholeHugePages(size);
    // Mapped with a huge page to spare, then cut to an aligned block.
    const std::size_t mapped = wanted + HUGE_PAGE_BYTES;
    void *raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return;
    auto *start = static_cast<std::uint8_t *>(raw);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = (HUGE_PAGE_BYTES - address % HUGE_PAGE_BYTES) % HUGE_PAGE_BYTES;
    if (head > 0)
        ::munmap(start, head);
    if (mapped - head > wanted)
        ::munmap(start + head + wanted, mapped - head - wanted);
    bytes_ = start + head;
    size_ = size;
    mappedSize_ = wanted;
    ::madvise(bytes_, wanted, MADV_HUGEPAGE); // a hint: without huge pages all still works
}

HostPages::~HostPages()
{
    if (bytes_)
        ::munmap(bytes_, mappedSize_);
}

HostPages::HostPages(HostPages &&other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)),
      mappedSize_(std::exchange(other.mappedSize_, 0))
{
}

HostPages &HostPages::operator=(HostPages &&other) noexcept
{
    if (this != &other) {
        HostPages old(std::move(*this));
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mappedSize_ = std::exchange(other.mappedSize_, 0);
    }
    return *this;
}

} // namespace twk
