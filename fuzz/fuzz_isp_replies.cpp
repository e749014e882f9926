// The serial bootloader driver's reply handling: CKelmISP synchronises (sync, Get, Get ID) and
// then runs a sequence of operations (read and write memory, the erases, Go, option bytes) over
// a port whose every receive step hands over as many of the bytes asked for as the input says,
// taken from the input. Each operation ends with one of its own result codes; a read
// that succeeds holds exactly the last bytes the line brought; no frame goes out with a length
// that does not fit its byte. The buffers the driver is handed are exactly as long as the
// operation needs, so that a reply written past them shows.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "common/result_codes.h"
#include "drivers/serial/cn_comm.h"
#include "drivers/serial/kelm_isp.h"

namespace {

using kelm::CKelmISP;

// Longest transfer an operation asks for: past the 256 bytes a frame's length byte can carry.
constexpr std::uint32_t kMaxLength = 300;
constexpr int kMaxOperations = 32;

// A port that is never opened: what the driver sends goes nowhere, and every receive step
// takes its bytes from the input. Once the input is used up, the line is silent.
class ScriptedPort final : public kelm::CnComm {
public:
    explicit ScriptedPort(FuzzedDataProvider& input) : input_(input) {}

    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count, int) override {
        // A Get reply listing no command makes the driver ask for none, as CnComm allows.
        if (count == 0) return 0;
        std::uint32_t arriving = count;
        switch (input_.ConsumeIntegralInRange<int>(0, 7)) {
            case 6: arriving = input_.ConsumeIntegralInRange<std::uint32_t>(1, count); break;
            case 7: arriving = 0; break;
            default: break;
        }
        const std::vector<std::uint8_t> bytes = input_.ConsumeBytes<std::uint8_t>(arriving);
        std::copy(bytes.begin(), bytes.end(), buffer);
        received.insert(received.end(), bytes.begin(), bytes.end());
        return static_cast<std::uint32_t>(bytes.size());
    }

    // Everything the line brought during the current operation.
    std::vector<std::uint8_t> received;

private:
    FuzzedDataProvider& input_;
};

bool oneOf(std::int32_t result, std::initializer_list<std::int32_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), result) != allowed.end();
}

// A successful read holds the last bytes received: its data come after every acknowledge.
void checkReadData(const ScriptedPort& port, std::span<const std::uint8_t> destination) {
    if (port.received.size() < destination.size() ||
        !std::equal(destination.begin(), destination.end(),
                    port.received.end() - static_cast<std::ptrdiff_t>(destination.size()))) {
        std::abort();
    }
}

using Frames = std::vector<std::vector<std::uint8_t>>;

// Checks the frames a refused call sent: none.
void checkNothingSent(const Frames& sent) {
    if (!sent.empty()) std::abort();
}

void runOperation(CKelmISP& driver, ScriptedPort& port, Frames& sent, FuzzedDataProvider& input) {
    using namespace kelm;
    port.received.clear();
    sent.clear();
    const auto address = input.ConsumeIntegral<std::uint32_t>();
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: {
            const std::int32_t result = driver.Init(0, 0);
            if (!oneOf(result, {Success, IspSyncFailed, IspGetFailed, IspGetIdFailed})) {
                std::abort();
            }
            break;
        }
        case 1: {
            const std::vector<std::uint8_t> data = input.ConsumeBytes<std::uint8_t>(
                input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxLength));
            const auto length = static_cast<std::uint32_t>(data.size());
            const std::int32_t result = driver.WriteMemory(address, data.data(), length);
            if (!oneOf(result, {Success, IapWriteFailed})) std::abort();
            if (length < 1 || length > CKelmISP::kMaxTransfer) {
                if (result == Success) std::abort();
                checkNothingSent(sent);
            }
            break;
        }
        case 2: {
            std::vector<std::uint8_t> destination(
                input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxLength));
            const auto length = static_cast<std::uint32_t>(destination.size());
            const std::int32_t result = driver.ReadMemory(address, destination.data(), length);
            if (!oneOf(result, {Success, IapReadFailed})) std::abort();
            if (length < 1 || length > CKelmISP::kMaxTransfer) {
                if (result == Success) std::abort();
                checkNothingSent(sent);
            }
            if (result == Success) checkReadData(port, destination);
            break;
        }
        case 3: {
            const std::vector<std::uint16_t> pages(
                input.ConsumeIntegralInRange<std::uint32_t>(0, 130), 5);
            const std::int32_t result =
                driver.ErasePage(pages.data(), static_cast<std::uint32_t>(pages.size()));
            if (!oneOf(result, {Success, IapPageEraseFailed})) std::abort();
            if (pages.empty() || pages.size() > CKelmISP::kMaxEraseList) {
                if (result == Success) std::abort();
                checkNothingSent(sent);
            }
            break;
        }
        case 4: {
            const std::vector<std::uint8_t> sectors(
                2 * input.ConsumeIntegralInRange<std::size_t>(0, 130), 1);
            const auto count = static_cast<std::uint32_t>(sectors.size() / 2);
            const std::int32_t result = driver.EraseSector(sectors.data(), count);
            if (!oneOf(result, {Success, IapSectorEraseFailed})) std::abort();
            if (count < 1 || count > CKelmISP::kMaxEraseList) {
                if (result == Success) std::abort();
                checkNothingSent(sent);
            }
            break;
        }
        case 5: {
            const std::int32_t result = driver.EraseChip();
            if (!oneOf(result, {Success, IapMassEraseFailed})) std::abort();
            break;
        }
        case 6: {
            const std::int32_t result = driver.Go(address);
            if (!oneOf(result, {Success, IapRunAppFailed})) std::abort();
            // Go awaits the acknowledges of its command and address, nothing after them.
            if (port.received.size() > 2) std::abort();
            break;
        }
        case 7: {
            const std::vector<std::uint8_t> optionBytes =
                input.ConsumeBytes<std::uint8_t>(CKelmISP::kOptionBytesLength);
            if (optionBytes.size() != CKelmISP::kOptionBytesLength) break;
            const std::int32_t result =
                driver.WriteOptionBytes(address, optionBytes.data(), CKelmISP::kOptionBytesLength);
            if (!oneOf(result, {Success, IapWriteFailed, IspSyncFailed, IspGetFailed,
                                IspGetIdFailed, IapReadFailed, IapWriteOptionBytesFailed})) {
                std::abort();
            }
            if (result == Success) checkReadData(port, optionBytes);
            break;
        }
    }
    // The erase command is only ever one that a Get reply listed.
    const std::uint8_t erase = driver.EraseCommand();
    if (erase != 0 && erase != ISP_ERASE && erase != ISP_EXT_ERASE) std::abort();
    for (const std::vector<std::uint8_t>& frame : sent) {
        if (frame.empty() || frame.size() > CKelmISP::kMaxTransfer + 2) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    CKelmISP driver;
    auto port = std::make_unique<ScriptedPort>(input);
    ScriptedPort& line = *port;
    driver.m_serial = std::move(port);
    Frames sent;
    driver.m_wireObserver = [&sent](kelm::WireDirection direction,
                                    std::span<const std::uint8_t> bytes) {
        if (direction == kelm::WireDirection::Out) sent.emplace_back(bytes.begin(), bytes.end());
    };

    // The first Init is what every connection starts with: sync, Get and Get ID.
    const std::int32_t connected = driver.Init(0, 0);
    if (!oneOf(connected,
               {kelm::Success, kelm::IspSyncFailed, kelm::IspGetFailed, kelm::IspGetIdFailed})) {
        std::abort();
    }
    for (int i = 0; i < kMaxOperations && input.remaining_bytes() > 0; ++i) {
        runOperation(driver, line, sent, input);
    }
    return 0;
}
