#include "platform/large_pages.h"

#include <sys/mman.h>

#include <new>

namespace kelm::platform {
namespace {

constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

std::size_t roundUp(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

}  // namespace

std::size_t largePageGranule() {
    return kHugePageSize;
}

// A mapping that starts on a huge page boundary: map a huge page more than needed and give back
// what lies outside the aligned part.
std::uint8_t* reserveLargePages(std::size_t length) {
    const std::size_t reserved = length + kHugePageSize;
    void* mapping =
        ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<std::uint8_t*>(mapping);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = roundUp(address, kHugePageSize) - address;
    if (head > 0) ::munmap(start, head);
    const std::size_t tail = reserved - head - length;
    if (tail > 0) ::munmap(start + head + length, tail);
    // Only advice: without transparent huge pages the buffer still works, page by page.
    ::madvise(start + head, length, MADV_HUGEPAGE);
    return start + head;
}

void releaseLargePages(std::uint8_t* start, std::size_t length) noexcept {
    ::munmap(start, length);
}

}  // namespace kelm::platform
