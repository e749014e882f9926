// The same 64 KB Download on one simulated probe and on four at once, each probe with its own
// chip, its own copy of the project, its own host and runner on its own worker thread, as
// kelmprog --probe all runs them. The goal is that four take at most 1.2 times as long as one.
// The simulated probe answers at once, so a run costs only what the engine, the driver and
// the simulated chip compute: `cpu_per_real` (the process's CPU seconds per wall-clock
// second) shows how many cores the run kept busy; on a machine with fewer cores than probes
// the runs share them, and four cannot end as soon as one. The second pair of cases gives each
// reply the time a real probe's reply takes on the bus (kReplyTime), so that the runs wait on
// their probes as they do at a production line: there four must end about as soon as one.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_project.h"
#include "bench/quiet_host.h"
#include "common/link_settings.h"
#include "engine/default_drivers.h"
#include "engine/operation_runner.h"
#include "project/kelm_programmer_doc.h"
#include "sim/simulated_hardware.h"
#include "sim/simulated_probe.h"

namespace kelm {
namespace {

using benchmarks::QuietHost;

double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A reply of a full-speed USB probe comes with the next 1 ms frame at best; a high-speed one
// with the next 125 µs microframe. The shorter keeps the benchmark short.
constexpr std::chrono::microseconds kReplyTime{125};

void BM_DownloadOnProbesAtOnce(benchmark::State& state) {
    const auto probes = static_cast<std::size_t>(state.range(0));
    const bool paced = state.range(1) != 0;
    std::vector<std::unique_ptr<CKelmProgrammerDoc>> documents;
    std::vector<std::unique_ptr<QuietHost>> hosts;
    for (std::size_t i = 0; i < probes; ++i) {
        documents.push_back(std::make_unique<CKelmProgrammerDoc>());
        benchmarks::fillDownloadProject(*documents.back());
        hosts.push_back(std::make_unique<QuietHost>(ConnectionSettings{
            LinkSwd, static_cast<std::int32_t>(i), 10000000, 0, 115200}));
    }
    double cpu = 0;
    double real = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<SimulatedHardware>(probes);
        if (paced) {
            for (std::size_t i = 0; i < probes; ++i) bench->probe(i).setReplyTime(kReplyTime);
        }
        const double cpuBefore = processCpuSeconds();
        const auto realBefore = std::chrono::steady_clock::now();
        state.ResumeTiming();
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (std::size_t i = 0; i < probes; ++i) {
            threads.emplace_back([&, i] {
                OperationRunner runner(*documents[i], *hosts[i], defaultDriverFactory());
                if (runner.StartOperation(TargetDownload, hosts[i]->settings()) !=
                        StartResult::Started ||
                    !runner.waitUntilIdle(std::chrono::minutes(5)) ||
                    hosts[i]->result() != Success) {
                    ++failures;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        state.PauseTiming();
        cpu += processCpuSeconds() - cpuBefore;
        real += std::chrono::duration<double>(std::chrono::steady_clock::now() - realBefore).count();
        if (failures > 0) state.SkipWithError("a download failed");
        bench.reset();
        state.ResumeTiming();
    }
    state.counters["probes"] = static_cast<double>(probes);
    state.counters["reply_us"] = paced ? static_cast<double>(kReplyTime.count()) : 0.0;
    state.counters["cpu_per_real"] = real > 0 ? cpu / real : 0;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_DownloadOnProbesAtOnce)
    ->ArgNames({"probes", "paced"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
}  // namespace kelm

BENCHMARK_MAIN();
