#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelm::engine {

// The log lines that the target operations and the offline programmer's update share, and the
// comparison behind the mismatch line.

// "Programming Failed at: 00000080H." (`at` is an offset, as both operations report it).
std::string programmingFailedLine(std::uint32_t at);
// "Read Failed at: 08000080H." (an offset or an address, as the operation reports it).
std::string readFailedLine(std::uint32_t at);
// "Programming stopped at: 00000200H." (`at` as the step's failure line gives it) or, for a
// step of one exchange, "EraseChip stopped.": which step a stop by the user ended.
std::string stoppedLine(const char* step, std::optional<std::uint32_t> at);
// "Contents mismatch at: 08000081H (Flash=00H Requitred=5AH) !", the text as it stands.
std::string mismatchLine(std::uint32_t address, std::uint8_t flash, std::uint8_t required);

// The index of the first byte where `read` differs from `expected` (erased flash, 0xFF, when
// `expected` is null); nothing when the `length` bytes agree.
std::optional<std::uint32_t> firstDifference(const std::uint8_t* read,
                                             const std::uint8_t* expected, std::uint32_t length);

}  // namespace kelm::engine
