// A whole 64 KB Download (erase, program, verify, run) through the engine, on the simulated
// probe and on the simulated bootloader paced as a 115200-baud line, each reported beside the
// time its wire alone needs: 2 ms per USB exchange (a command packet and its reply), 11 bits
// per serial byte in either direction. The simulated probe answers at once, so its run shows
// what the engine itself costs; the simulated bootloader paces only the bytes it sends (the
// host's own writes return once the pseudo-terminal took them), so its run is compared with
// both the whole line's floor and the floor of the paced direction alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/link_settings.h"
#include "drivers/usb/usb_backend.h"
#include "engine/default_drivers.h"
#include "engine/operation_runner.h"
#include "bench/bench_project.h"
#include "bench/quiet_host.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_record.h"
#include "sim/simulated_bootloader.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_probe.h"

namespace kelm {
namespace {

constexpr std::uint32_t kBaudRate = 115200;
constexpr double kSecondsPerExchange = 0.002;
constexpr double kBitsPerSerialByte = 11.0;

using benchmarks::QuietHost;

bool download(CKelmProgrammerDoc& document, QuietHost& host) {
    OperationRunner runner(document, host, defaultDriverFactory());
    if (runner.StartOperation(TargetDownload, host.settings()) != StartResult::Started)
        return false;
    return runner.waitUntilIdle(std::chrono::minutes(5)) && host.result() == Success;
}

void BM_DownloadOnSimulatedProbe(benchmark::State& state) {
    CKelmProgrammerDoc document;
    benchmarks::fillDownloadProject(document);
    QuietHost host({LinkSwd, 0, 10000000, 0, static_cast<std::int32_t>(kBaudRate)});
    std::size_t exchanges = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bus = std::make_shared<SimulatedUsbBackend>();
        std::shared_ptr<SimulatedProbe> probe = bus->addProbe();
        std::optional<ScopedUsbBackend> installed(bus);
        state.ResumeTiming();
        if (!download(document, host)) state.SkipWithError("the download failed");
        state.PauseTiming();
        exchanges = probe->packetCount();
        installed.reset();
        state.ResumeTiming();
    }
    state.counters["exchanges"] = static_cast<double>(exchanges);
    state.counters["wire_floor_s"] = static_cast<double>(exchanges) * kSecondsPerExchange;
}
BENCHMARK(BM_DownloadOnSimulatedProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadOnSimulatedBootloader115200(benchmark::State& state) {
    CKelmProgrammerDoc document;
    benchmarks::fillDownloadProject(document);
    std::size_t lineBytes = 0;
    std::size_t pacedBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SimulatedChip chip;
        SimulatedBootloaderOptions options;
        options.lineBaudRate = kBaudRate;
        SimulatedBootloader bootloader(chip, options);
        if (!bootloader.start() || !bootloader.comPort()) {
            state.SkipWithError(("the bootloader did not start: " + bootloader.lastError()).c_str());
            break;
        }
        QuietHost host({LinkIsp, 0, 1000000, static_cast<std::int32_t>(*bootloader.comPort()),
                        static_cast<std::int32_t>(kBaudRate)});
        state.ResumeTiming();
        if (!download(document, host)) state.SkipWithError("the download failed");
        state.PauseTiming();
        pacedBytes = bootloader.sent().size();
        lineBytes = bootloader.received().size() + pacedBytes;
        state.ResumeTiming();
    }
    state.counters["line_bytes"] = static_cast<double>(lineBytes);
    state.counters["wire_floor_s"] =
        static_cast<double>(lineBytes) * kBitsPerSerialByte / kBaudRate;
    state.counters["paced_floor_s"] =
        static_cast<double>(pacedBytes) * kBitsPerSerialByte / kBaudRate;
}
BENCHMARK(BM_DownloadOnSimulatedBootloader115200)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace kelm

BENCHMARK_MAIN();
