#pragma once

#include "drivers/usb/usb_backend.h"

namespace kelm {

// USB access through libusb's default context. The context lives as long as the backend;
// every device object holds a reference to the backend it was created with.
class LibusbBackend final : public UsbBackend {
public:
    LibusbBackend();
    ~LibusbBackend() override;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    std::unique_ptr<UsbDeviceList> listDevices(int& error) override;

private:
    bool initialised_ = false;
};

}  // namespace kelm
