#pragma once

#include <cstddef>
#include <cstdint>

namespace kelm::platform {

// Memory for buffers of megabytes, straight from the operating system: zero-filled, aligned
// to the granule, and (where the system offers it) backed by large pages, so that filling it
// costs a few page faults rather than one for every 4 KB page.

// The size that reservations are rounded up to and aligned on.
std::size_t largePageGranule();

// `length` bytes (a multiple of the granule), reading as 0; throws std::bad_alloc when the
// system has no memory to give.
std::uint8_t* reserveLargePages(std::size_t length);

// Gives back what reserveLargePages returned, with the same length.
void releaseLargePages(std::uint8_t* start, std::size_t length) noexcept;

}  // namespace kelm::platform
