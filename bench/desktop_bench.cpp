// The desktop program's host against the command line's: the same 64 KB Download on the
// simulated probe, once through the main window (every log line, progress step and property
// carried to the user-interface thread and painted there) and once through kelmprog's host.
// The window's run must not cost more than 1.15 times the command line's.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "app/device_monitor.h"
#include "app/main_frame.h"
#include "cli/cli_engine_host.h"
#include "engine/default_drivers.h"
#include "engine/operation_runner.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_record.h"
#include "sim/simulated_hardware.h"

namespace kelm {
namespace {

constexpr std::uint32_t kImageSize = 0x10000;

// A project holding a full 64 KB image at the flash base, every page marked.
void fillProject(CKelmProgrammerDoc& document) {
    RecordView record = document.record();
    for (std::uint32_t i = 0; i < kImageSize; ++i) {
        record.image()[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    std::fill_n(record.at(layout::kPageMap), kImageSize / 128 / 8, 0xFF);
    record.set(field::imageStart, 0x08000000);
    record.set(field::imageSize, kImageSize);
    record.set(field::runAddress, 0x08000000);
}

void BM_DownloadThroughCommandLineHost(benchmark::State& state) {
    SimulatedHardware bench;
    CKelmProgrammerDoc document;
    fillProject(document);
    std::ostringstream out;
    std::ostringstream err;
    cli::CliEngineHost host(ConnectionSettings{}, false, out, err);
    OperationRunner runner(document, host, defaultDriverFactory());
    for (auto _ : state) {
        if (runner.StartOperation(TargetDownload) != StartResult::Started ||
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

void BM_DownloadThroughDesktopHost(benchmark::State& state) {
    SimulatedHardware bench;
    CKelmProgrammerDoc document;
    fillProject(document);
    QTemporaryDir folder;
    QSettings profile(folder.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat);
    app::DeviceMonitor monitor;
    app::MainFrameServices services;
    services.drivers = defaultDriverFactory();
    services.deviceMonitor = &monitor;
    services.simulation = &bench;
    app::CMainFrame frame(document, profile, services);
    frame.show();
    QSignalSpy idle(&frame, &app::CMainFrame::runnerBecameIdle);
    for (auto _ : state) {
        if (!frame.startOperation(TargetDownload) || !idle.wait(60000)) {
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
