#include "platform/large_pages.h"

#include <windows.h>

#include <new>

namespace kelm::platform {

// Large pages on Windows need a privilege that ordinary users lack; committed pages of the
// allocation granularity (64 KB) are zero-filled on first touch, which is what matters here.
std::size_t largePageGranule() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

std::uint8_t* reserveLargePages(std::size_t length) {
    void* start = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (start == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(start);
}

void releaseLargePages(std::uint8_t* start, std::size_t) noexcept {
    VirtualFree(start, 0, MEM_RELEASE);
}

}  // namespace kelm::platform
