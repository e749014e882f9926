#include "platform/font_configuration.h"

#include <fontconfig/fontconfig.h>

#include <utility>

namespace kelm::platform {

FontConfigurationReading::FontConfigurationReading() {
    std::promise<void> read;
    read_ = read.get_future();
    reader_ = std::thread([read = std::move(read)]() mutable {
        // Fontconfig keeps what it has read as its current configuration, which every later
        // user (the toolkit's font database) takes up instead of reading it again.
        FcInit();
        read.set_value();
    });
}

FontConfigurationReading::~FontConfigurationReading() {
    if (!reader_.joinable()) return;
    if (read_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        reader_.join();
    } else {
        reader_.detach();
    }
}

bool FontConfigurationReading::waitUntilRead(std::chrono::milliseconds limit) {
    return read_.wait_for(limit) == std::future_status::ready;
}

}  // namespace kelm::platform
