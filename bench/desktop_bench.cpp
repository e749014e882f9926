// The desktop program's host against the command line's: the same 64 KB Download on the
// simulated probe, once through the main window (every log line, progress step and property
// carried to the user-interface thread and painted there) and once through kelmprog's host.
// Every call of the run waits until the window has carried it out, so the figure is the
// run's time with the window's share in it, until the window has shown the end of the run.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <sstream>

#include "app/device_monitor.h"
#include "app/main_frame.h"
#include "cli/cli_engine_host.h"
#include "engine/default_drivers.h"
#include "engine/operation_runner.h"
#include "bench/bench_project.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_record.h"
#include "sim/simulated_hardware.h"

namespace kelm {
namespace {

void BM_DownloadThroughCommandLineHost(benchmark::State& state) {
    SimulatedHardware bench;
    CKelmProgrammerDoc document;
    benchmarks::fillDownloadProject(document);
    std::ostringstream out;
    std::ostringstream err;
    cli::CliEngineHost host(ConnectionSettings{}, false, out, err);
    OperationRunner runner(document, host, defaultDriverFactory());
    for (auto _ : state) {
        if (runner.StartOperation(TargetDownload, host.settings()) != StartResult::Started ||
            !runner.waitUntilIdle(std::chrono::minutes(1)) || host.lastResult() != 0) {
            state.SkipWithError("the download failed");
            break;
        }
        state.PauseTiming();
        out.str({});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DownloadThroughCommandLineHost)->Unit(benchmark::kMillisecond)->UseRealTime();

// The main window on the simulated bench, for the two desktop benchmarks.
struct DesktopBench {
    DesktopBench() {
        benchmarks::fillDownloadProject(document);
        services.drivers = defaultDriverFactory();
        services.deviceMonitor = &monitor;
        services.simulation = &hardware;
        frame = std::make_unique<app::CMainFrame>(document, profile, services);
        frame->show();
    }

    SimulatedHardware hardware;
    CKelmProgrammerDoc document;
    QTemporaryDir folder;
    QSettings profile{folder.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat};
    app::DeviceMonitor monitor;
    app::MainFrameServices services;
    std::unique_ptr<app::CMainFrame> frame;
};

void BM_DownloadThroughDesktopHost(benchmark::State& state) {
    DesktopBench desktop;
    QSignalSpy idle(desktop.frame.get(), &app::CMainFrame::runnerBecameIdle);
    for (auto _ : state) {
        if (!desktop.frame->startOperation(TargetDownload) || !idle.wait(60000)) {
            state.SkipWithError("the download did not end");
            break;
        }
    }
}
BENCHMARK(BM_DownloadThroughDesktopHost)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelm

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
