// The serial port's time-outs and the bootloader driver's page exchanges, over a real
// pseudo-terminal. The read time-outs are fixed: a 1-byte read of a silent line should take
// about 25 ms, a read that gets 10 bytes and then silence about 20 ms after the last byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "drivers/serial/cn_comm.h"
#include "drivers/serial/kelm_isp.h"
#include "sim/simulated_bootloader.h"
#include "sim/simulated_chip.h"

namespace {

using kelm::CnComm;

// A port on the device side of a pseudo-terminal whose other side the benchmark writes.
struct PtyPort {
    PtyPort() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::array<char, 64> name{};
        grantpt(master);
        unlockpt(master);
        ptsname_r(master, name.data(), name.size());
        port.SetDeviceName(name.data());
        CnComm::LineSettings line;
        line.baudRate = 115200;
        line.parity = CnComm::Parity::Even;
        line.parityCheck = true;
        ok = port.Open() && port.SetLineSettings(line) && port.SetupPort();
    }
    ~PtyPort() {
        port.Close(500);
        ::close(master);
    }
    int master = -1;
    CnComm port;
    bool ok = false;
};

void BM_ReadFromSilentLine(benchmark::State& state) {
    PtyPort pty;
    if (!pty.ok) state.SkipWithError(pty.port.LastError().c_str());
    std::uint8_t byte = 0;
    for (auto _ : state) benchmark::DoNotOptimize(pty.port.Read(&byte, 1, -1));
}
BENCHMARK(BM_ReadFromSilentLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadTenBytesThenSilence(benchmark::State& state) {
    PtyPort pty;
    if (!pty.ok) state.SkipWithError(pty.port.LastError().c_str());
    const std::array<std::uint8_t, 10> ten{};
    std::vector<std::uint8_t> buffer(256);
    for (auto _ : state) {
        [[maybe_unused]] const ssize_t n = ::write(pty.master, ten.data(), ten.size());
        if (pty.port.Read(buffer.data(), 256, -1) != 10) state.SkipWithError("short read");
    }
}
BENCHMARK(BM_ReadTenBytesThenSilence)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 128-byte page read or written through the driver; the argument is the simulated
// line's baud rate (0: no pacing).
template <bool kWrite>
void BM_BootloaderPage(benchmark::State& state) {
    kelm::SimulatedChip chip;
    kelm::SimulatedBootloaderOptions options;
    options.lineBaudRate = static_cast<std::uint32_t>(state.range(0));
    kelm::SimulatedBootloader bootloader(chip, options);
    kelm::CKelmISP isp;
    if (!bootloader.start() || isp.Init(*bootloader.comPort(), 115200) != kelm::Success) {
        state.SkipWithError("no connection to the simulated bootloader");
        return;
    }
    std::vector<std::uint8_t> page(kelm::SimulatedChip::kPageSize, 0xFF);
    for (auto _ : state) {
        const std::int32_t result =
            kWrite ? isp.WriteMemory(kelm::SimulatedChip::kFlashBase, page.data(), 128)
                   : isp.ReadMemory(kelm::SimulatedChip::kFlashBase, page.data(), 128);
        if (result != kelm::Success) state.SkipWithError("page exchange failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 128);
}
BENCHMARK_TEMPLATE(BM_BootloaderPage, false)
    ->Arg(0)
    ->Arg(115200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_BootloaderPage, true)
    ->Arg(0)
    ->Arg(115200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
