#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelm {

// A fixed-size byte buffer of megabytes taken straight from the system in large pages where it
// offers them (platform/large_pages.h): filling it costs a few page faults rather than one for
// every 4 KB page, and pages never touched cost nothing. Its address never changes while it lives.
class LargeBuffer {
public:
    // No bytes.
    LargeBuffer() = default;
    // `size` bytes that read as 0 until they are written.
    explicit LargeBuffer(std::size_t size);
    // `size` bytes that all read as `fill`.
    LargeBuffer(std::size_t size, std::uint8_t fill);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    // Like a smart pointer's, the bytes are not part of the buffer object's constness.
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<std::uint8_t> bytes() const { return {data_, size_}; }

private:
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mappedLength_ = 0;
};

}  // namespace kelm
