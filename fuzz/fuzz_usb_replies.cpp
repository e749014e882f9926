// The USB drivers' reply handling: CKelmDap (the probe over SWD) or CKelmLink (the offline
// programmer's store) runs a sequence of operations against a scripted USB backend whose
// transfers move, cut short, time out or fail as the input says, and whose replies are the
// input's bytes. The buffers the drivers are handed are exactly as long as the operation
// needs, so that a reply written past them shows.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/kelm_device.h"
#include "drivers/usb/kelm_dap.h"
#include "drivers/usb/kelm_link.h"
#include "drivers/usb/usb_backend.h"

namespace {

using kelm::UsbTransferResult;

// Longest memory transfer an operation asks for: several packets and a partial one.
constexpr std::uint32_t kMaxLength = 200;
constexpr int kMaxOperations = 48;

// A transfer moves everything unless the input says otherwise; once the input is used up,
// every transfer succeeds and every reply is zero.
class ScriptedHandle final : public kelm::UsbDeviceHandle {
public:
    explicit ScriptedHandle(FuzzedDataProvider& input) : input_(input) {}

    int claimInterface(int) override {
        return input_.ConsumeIntegralInRange<int>(0, 7) == 7 ? -6 : 0;  // busy
    }
    int releaseInterface(int) override { return 0; }

    UsbTransferResult interruptTransfer(std::uint8_t endpoint, std::uint8_t* data, int length,
                                        unsigned) override {
        UsbTransferResult result{length, false};
        switch (input_.ConsumeIntegralInRange<int>(0, 7)) {
            case 5: result.moved = input_.ConsumeIntegralInRange<int>(0, length); break;
            case 6: result = {0, true}; break;
            case 7: result = {input_.ConsumeIntegralInRange<int>(-8, 0), false}; break;
            default: break;
        }
        if ((endpoint & 0x80) != 0) {
            std::fill(data, data + length, 0);
            const std::vector<std::uint8_t> reply =
                input_.ConsumeBytes<std::uint8_t>(static_cast<std::size_t>(length));
            std::copy(reply.begin(), reply.end(), data);
        }
        return result;
    }

private:
    FuzzedDataProvider& input_;
};

class ScriptedList final : public kelm::UsbDeviceList {
public:
    explicit ScriptedList(FuzzedDataProvider& input) : input_(input) {}

    std::size_t size() const override { return 2; }
    kelm::UsbDeviceIds ids(std::size_t position) const override {
        if (position == 0) return {0x1234, 0x5678};
        return {kelm::kProbeVendorId, kelm::kProbeProductId};
    }
    std::string node(std::size_t) const override { return {}; }
    std::unique_ptr<kelm::UsbDeviceHandle> open(std::size_t, int& error) override {
        error = 0;
        if (input_.ConsumeIntegralInRange<int>(0, 15) == 15) {
            error = -1;
            return nullptr;
        }
        return std::make_unique<ScriptedHandle>(input_);
    }

private:
    FuzzedDataProvider& input_;
};

class ScriptedBackend final : public kelm::UsbBackend {
public:
    FuzzedDataProvider* input = nullptr;

    std::unique_ptr<kelm::UsbDeviceList> listDevices(int& error) override {
        if (input->ConsumeIntegralInRange<int>(0, 15) == 15) {
            error = -1;
            return nullptr;
        }
        error = 0;
        return std::make_unique<ScriptedList>(*input);
    }
};

void runOperation(kelm::CKelmDevice& device, FuzzedDataProvider& input) {
    const auto address = input.ConsumeIntegral<std::uint32_t>();
    switch (input.ConsumeIntegralInRange<int>(0, 8)) {
        case 0:
            device.Init(input.ConsumeIntegralInRange<std::uint32_t>(0, 1),
                        input.ConsumeIntegral<std::int32_t>());
            break;
        case 1: device.Uninit(); break;
        case 2: {
            const std::vector<std::uint8_t> data = input.ConsumeBytes<std::uint8_t>(
                input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxLength));
            device.WriteMemory(address, data.data(), static_cast<std::uint32_t>(data.size()));
            break;
        }
        case 3: {
            std::vector<std::uint8_t> destination(
                input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxLength));
            device.ReadMemory(address, destination.data(),
                              static_cast<std::uint32_t>(destination.size()));
            break;
        }
        case 4: {
            const std::vector<std::uint16_t> pages(input.ConsumeIntegralInRange<int>(1, 4), 1);
            device.ErasePage(pages.data(), static_cast<std::uint32_t>(pages.size()));
            break;
        }
        case 5: {
            const std::uint8_t entry[4] = {0, 0, 0, 0x08};
            device.EraseSector(entry, input.ConsumeIntegralInRange<std::uint32_t>(1, 300));
            break;
        }
        case 6: device.EraseChip(); break;
        case 7: device.Go(address); break;
        case 8: {
            const std::vector<std::uint8_t> bytes(16, 0xA5);
            device.WriteOptionBytes(address, bytes.data(), 16);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto backend = std::make_shared<ScriptedBackend>();
    static const kelm::ScopedUsbBackend installed(backend);
    FuzzedDataProvider input(data, size);
    backend->input = &input;

    std::unique_ptr<kelm::CKelmDevice> device;
    if (input.ConsumeBool()) {
        device = std::make_unique<kelm::CKelmLink>();
    } else {
        device = std::make_unique<kelm::CKelmDap>();
    }
    device->Init(0, 4000000);
    for (int i = 0; i < kMaxOperations && input.remaining_bytes() > 0; ++i) {
        runOperation(*device, input);
    }
    device.reset();
    backend->input = nullptr;
    return 0;
}
