// Cost of the host side of probe exchanges against the simulated probe: building, checking
// and cutting packets, per flash page and per store chunk.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "drivers/usb/kelm_dap.h"
#include "drivers/usb/kelm_link.h"
#include "sim/simulated_probe.h"

namespace kelm {
namespace {

// Members are built in the order they are declared: bus first, because probe is created from it,
// and installed last, so it is also the first to be destroyed.
struct SimulatedBus {
    SimulatedBus() : bus(std::make_shared<SimulatedUsbBackend>()), probe(bus->addProbe()) {}
    std::shared_ptr<SimulatedUsbBackend> bus;
    std::shared_ptr<SimulatedProbe> probe;
    ScopedUsbBackend installed{bus};
};

void BM_ReadFlashPage(benchmark::State& state) {
    SimulatedBus simulated;
    CKelmDap dap;
    // A failed Init marks the run as skipped, and the loop below then makes no passes, so no read
    // is tried without a connection.
    if (dap.Init(0, 1000000) != 0) state.SkipWithError("connect failed");
    std::vector<std::uint8_t> page(128);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dap.ReadMemory(0x08000000, page.data(), 128));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 128);
}
BENCHMARK(BM_ReadFlashPage);

void BM_WriteStoreChunk(benchmark::State& state) {
    SimulatedBus simulated;
    CKelmLink link;
    if (link.Init(0, 0) != 0) state.SkipWithError("open failed");
    // Allocated once, outside the timed loop. link is declared after simulated, so it is destroyed
    // while the bus still exists.
    std::vector<std::uint8_t> chunk(1024, 0x5A);
    for (auto _ : state) {
        benchmark::DoNotOptimize(link.WriteMemory(0x80000, chunk.data(), 1024));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_WriteStoreChunk);

}  // namespace
}  // namespace kelm

BENCHMARK_MAIN();
