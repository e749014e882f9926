// The desktop program's hex listings on a 2 MB image: one repaint per page step while scrolling
// from top to bottom, and opening a 2 MB HEX file until its first rows are painted. Runs on
// Qt's offscreen platform unless QT_QPA_PLATFORM names another.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/document_commands.h"
#include "app/output_wnd.h"
#include "app/qt_document_ui.h"
#include "common/text_format.h"
#include "project/kelm_programmer_doc.h"
#include "views/main_view.h"
#include "views/memory_view.h"

namespace {

using namespace kelm;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kTwoMegabytes = 0x200000;

// A project whose device holds 2 MB of flash, so that a whole 2 MB image counts.
void useTwoMegabyteFlash(CKelmProgrammerDoc& doc) {
    doc.record().set(field::flashSize, kTwoMegabytes);
}

// Every byte different, one data record of 32 bytes per line: about 5.8 MB of text.
std::string writeTwoMegabyteHex() {
    // The process id in the name keeps runs at the same time apart. The stream's destructor closes
    // the file on return, so the text is written out before the caller opens it.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kelm-views-bench-" + std::to_string(::getpid()) + ".hex"))
            .string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint32_t base = 0; base < kTwoMegabytes; base += 0x10000) {
        // A data record holds only 16 bits of address, so each 64 KB block starts with a record
        // giving the upper half: base 0 gives 0800, base 0x10000 gives 0801, and the last block
        // 081F.
        const std::uint16_t upper = static_cast<std::uint16_t>(0x0800 + (base >> 16));
        // A record's bytes and its checksum add up to zero modulo 256. For 0800 the sum is 2 + 4 +
        // 8 + 0 = 0x0E, so the checksum is F2 and the line is :020000040800F2.
        const std::uint8_t sum = static_cast<std::uint8_t>(2 + 4 + (upper >> 8) + (upper & 0xFF));
        out << formatText(":02000004%04X%02X\n", upper, static_cast<std::uint8_t>(-sum) & 0xFFu);
        for (std::uint32_t address = 0; address < 0x10000; address += 32) {
            std::uint8_t check = static_cast<std::uint8_t>(32 + (address >> 8) + (address & 0xFF));
            std::string line = formatText(":20%04X00", address);
            for (std::uint32_t i = 0; i < 32; ++i) {
                // Because 7 is odd, each run of 256 addresses goes through all 256 byte values:
                // 01, 08, 0F and so on.
                const auto byte = static_cast<std::uint8_t>((base + address + i) * 7 + 1);
                line += formatText("%02X", byte);
                check = static_cast<std::uint8_t>(check + byte);
            }
            out << line << formatText("%02X\n", static_cast<std::uint8_t>(-check) & 0xFFu);
        }
    }
    return path;
}

void BM_ScrollTwoMegabyteImageByPages(benchmark::State& state) {
    CKelmProgrammerDoc doc;
    useTwoMegabyteFlash(doc);
    std::fill_n(doc.record().image().data(), kTwoMegabytes, 0x5A);
    doc.record().set(field::imageSize, kTwoMegabytes);
    CKelmProgrammerMainView view(doc);
    view.refreshViews();
    view.selectTab(1);
    view.resize(1400, 900);
    view.show();
    QApplication::processEvents();
    CKelmProgrammerMemoryView& listing = view.programMemoryView();
    QScrollBar& bar = *listing.verticalScrollBar();

    double slowestMs = 0;
    std::int64_t repaints = 0;
    for (auto _ : state) {
        // Going back to the top before the step keeps the listing moving in each pass; at the
        // bottom a page step would leave it where it is.
        if (bar.value() >= bar.maximum()) bar.setValue(0);
        bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
        // The clock starts after the scroll step. repaint() paints at once instead of queueing an
        // update, so the time read after it includes the painting.
        const auto start = Clock::now();
        listing.viewport()->repaint();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        slowestMs = std::max(slowestMs, seconds * 1000);
        ++repaints;
    }
    state.counters["slowest_ms"] = slowestMs;
    state.counters["rows"] = listing.listing().rowCount();
    state.counters["pages_in_listing"] = static_cast<double>(bar.maximum()) / std::max(1, bar.pageStep());
    state.counters["repaints"] = static_cast<double>(repaints);
}
BENCHMARK(BM_ScrollTwoMegabyteImageByPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2000);

void BM_OpenTwoMegabyteHexUntilFirstRowsPainted(benchmark::State& state) {
    const std::string path = writeTwoMegabyteHex();
    // Declared before view, its child: locals are destroyed in reverse order, so view leaves its
    // parent before the parent would delete its children, which must not happen to an object on
    // the stack.
    QWidget window;
    CKelmProgrammerDoc doc;
    useTwoMegabyteFlash(doc);
    CKelmProgrammerMainView view(doc, &window);
    app::COutputWnd output;
    app::QtDocumentUi ui(&window, view, output);
    doc.setUi(&ui);
    app::DocumentCommands commands(doc, ui, &window);
    window.resize(1400, 900);
    view.resize(1400, 900);
    window.show();
    QApplication::processEvents();

    double slowestMs = 0;
    for (auto _ : state) {
        view.selectTab(0);
        const auto start = Clock::now();
        const bool opened = commands.openFilePath(QString::fromStdString(path)).done();
        view.programMemoryView().viewport()->repaint();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A full image makes 0x200000 / 16 = 131072 rows. SkipWithError does not leave the loop by
        // itself, hence the break; the file is still removed below.
        if (!opened || view.programMemoryView().listing().rowCount() != kTwoMegabytes / 16) {
            state.SkipWithError("the HEX file did not open as a 2 MB image");
            break;
        }
        state.SetIterationTime(seconds);
        slowestMs = std::max(slowestMs, seconds * 1000);
    }
    state.counters["slowest_ms"] = slowestMs;
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenTwoMegabyteHexUntilFirstRowsPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    // The platform is chosen when QApplication is constructed, so the variable has to be set
    // before it. The benchmarks create widgets, so they may run only once the application object
    // exists.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
