#include "platform/font_configuration.h"

namespace kelm::platform {

// Windows lists its fonts itself: there is no configuration of the program's to read.
FontConfigurationReading::FontConfigurationReading() {
    std::promise<void> read;
    read_ = read.get_future();
    read.set_value();
}

FontConfigurationReading::~FontConfigurationReading() = default;

bool FontConfigurationReading::waitUntilRead(std::chrono::milliseconds limit) {
    return read_.wait_for(limit) == std::future_status::ready;
}

}  // namespace kelm::platform
