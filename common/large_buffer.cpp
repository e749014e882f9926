/*
 * Owns one block of large pages, reserved in whole granules on construction, handed over by moves
 * and given back on destruction.
 */
#include "common/large_buffer.h"

#include <cstring>
#include <utility>

#include "platform/large_pages.h"

namespace kelm {
namespace {

std::size_t roundUp(std::size_t value, std::size_t step) {
    // With a step of 4096, 5000 becomes 8192 and 4096 stays as it is.
    return (value + step - 1) / step * step;
}

}  // namespace

LargeBuffer::LargeBuffer(std::size_t size) : size_(size) {
    // An empty buffer reserves nothing; its null pointer makes release() skip it.
    if (size == 0) return;
    mappedLength_ = roundUp(size, platform::largePageGranule());
    data_ = platform::reserveLargePages(mappedLength_);
}

LargeBuffer::LargeBuffer(std::size_t size, std::uint8_t fill) : LargeBuffer(size) {
    if (size_ > 0) std::memset(data_, fill, size_);
}

LargeBuffer::~LargeBuffer() {
    release();
}

// The source is left null and empty, so its destructor cannot release the block a second time.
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
    if (data_ != nullptr) platform::releaseLargePages(data_, mappedLength_);
    data_ = nullptr;
}

}  // namespace kelm
