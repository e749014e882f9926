#include "common/large_buffer.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <utility>

namespace kelm {
namespace {

constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

std::size_t roundUp(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

// A mapping of `length` bytes (a multiple of the huge page size) that starts on a huge page
// boundary: map a huge page more than needed and give back what lies outside the aligned part.
std::uint8_t* mapAligned(std::size_t length) {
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

}  // namespace

LargeBuffer::LargeBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    mappedLength_ = roundUp(size, kHugePageSize);
    data_ = mapAligned(mappedLength_);
}

LargeBuffer::LargeBuffer(std::size_t size, std::uint8_t fill) : LargeBuffer(size) {
    if (size_ > 0) std::memset(data_, fill, size_);
}

LargeBuffer::~LargeBuffer() {
    release();
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mappedLength_(std::exchange(other.mappedLength_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mappedLength_ = std::exchange(other.mappedLength_, 0);
    }
    return *this;
}

void LargeBuffer::release() {
    if (data_ != nullptr) ::munmap(data_, mappedLength_);
    data_ = nullptr;
}

}  // namespace kelm
