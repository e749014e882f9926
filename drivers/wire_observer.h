#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace kelm {

enum class WireDirection { Out, In };

// Receives every USB packet and serial frame a driver sends or receives, for tracing.
using WireObserver = std::function<void(WireDirection, std::span<const std::uint8_t>)>;

}  // namespace kelm
