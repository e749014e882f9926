/*
 * Words the log lines of the target operations and finds the first byte that differs between two
 * buffers.
 */
#include "engine/log_texts.h"

#include "common/text_format.h"

namespace kelm::engine {

std::string programmingFailedLine(std::uint32_t at) {
    return formatText("Programming Failed at: %08XH.", at);
}

std::string readFailedLine(std::uint32_t at) { return formatText("Read Failed at: %08XH.", at); }

std::string stoppedLine(const char* step, std::optional<std::uint32_t> at) {
    if (!at) return formatText("%s stopped.", step);
    return formatText("%s stopped at: %08XH.", step, *at);
}

std::string mismatchLine(std::uint32_t address, std::uint8_t flash, std::uint8_t required) {
    return formatText("Contents mismatch at: %08XH (Flash=%02XH Requitred=%02XH) !", address,
                      flash, required);
}

// The index counts from the start of `read`, so a caller adds its own base to get an address. With
// `expected` null, the bytes FF 00 give 1. A length of 0 gives nothing and touches neither buffer.
std::optional<std::uint32_t> firstDifference(const std::uint8_t* read,
                                             const std::uint8_t* expected, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) {
        if (read[i] != (expected != nullptr ? expected[i] : 0xFF)) return i;
    }
    return std::nullopt;
}

}  // namespace kelm::engine
