// The fault sweep through the real main window: a short Download from the Target menu, with
// each of the probe's faults at each of its exchanges and the chip's at each of its flash
// writes and erases. The bar is never green for a chip that differs from the image, a red bar
// comes with the Output pane naming the failed step, and the next Download in the same window
// (the probe still attached, perhaps still holding a reply that came too late) works.
#include "tests/support/desktop_bench.h"

#include "common/result_codes.h"
#include "sim/sim_faults.h"
#include "sim/simulated_probe.h"
#include "tests/support/failed_step.h"

namespace kelm::app {
namespace {

class DesktopFaults : public DesktopPaths {
protected:
    // The chip holds other firmware, so that the Download's erase has work to do.
    void otherFirmware() {
        bench.chip().reset();
        ASSERT_EQ(bench.chip().write(SimulatedChip::kFlashBase, std::vector<std::uint8_t>(512, 0x3C)),
                  Success);
    }
    std::vector<std::uint8_t> imageArea() {
        std::vector<std::uint8_t> bytes(512);
        EXPECT_EQ(bench.chip().read(SimulatedChip::kFlashBase, bytes), Success);
        return bytes;
    }
    // The lines the last run added to the Output pane.
    QStringList lastRun() const {
        const QStringList lines = log();
        const auto start = std::find_if(lines.rbegin(), lines.rend(), [](const QString& line) {
            return line.startsWith(QStringLiteral("Start TargetDownload at "));
        });
        return start == lines.rend() ? QStringList() : lines.mid(int(lines.rend() - start) - 1);
    }
};

// Empty when the lines of a failed run name the step that failed, else what is missing.
std::string failedStepProblem(const QStringList& lines, ResultCode result) {
    std::vector<std::string> texts;
    for (const QString& line : lines) texts.push_back(line.toStdString());
    return test::failedStepProblem(texts, result);
}

TEST_F(DesktopFaults, NoProbeOrFlashFaultTurnsTheBarGreenForAChipThatDiffers) {
    std::vector<std::uint8_t> image(512);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 7);
    test::writeBytes(file("image.bin").toStdString(), image);
    command(IdOpen, {chooseFile(file("image.bin")), test::acceptDialog});

    SimulatedProbe& probe = bench.probe(0);
    otherFirmware();
    const std::size_t firstExchange = probe.packetCount();
    const std::size_t firstWrite = bench.chip().flashWriteCount();
    const std::size_t firstErase = bench.chip().eraseCount();
    run(kDownload);
    ASSERT_EQ(frame->progressBar().colBk(), kBarSuccess);
    ASSERT_EQ(imageArea(), image);
    const std::size_t exchanges = probe.packetCount() - firstExchange;
    const std::size_t writes = bench.chip().flashWriteCount() - firstWrite;
    const std::size_t erases = bench.chip().eraseCount() - firstErase;
    ASSERT_GT(exchanges, 30u);

    struct Point {
        SimFaultKind kind;
        std::size_t count;
    };
    int runs = 0;
    for (const Point point : {Point{SimFaultKind::UsbLost, exchanges}, Point{SimFaultKind::UsbLate, exchanges},
                              Point{SimFaultKind::UsbStatus, exchanges},
                              Point{SimFaultKind::UsbCorrupt, exchanges},
                              Point{SimFaultKind::UsbShort, exchanges},
                              Point{SimFaultKind::UsbUnplug, exchanges},
                              Point{SimFaultKind::FlashWrite, writes},
                              Point{SimFaultKind::FlashErase, erases}}) {
        for (std::size_t n = 1; n <= point.count; ++n) {
            SCOPED_TRACE(simFaultText({point.kind, n}));
            otherFirmware();
            // Counted from now, as a new program counts from its start.
            const bool onChip =
                point.kind == SimFaultKind::FlashWrite || point.kind == SimFaultKind::FlashErase;
            const std::size_t base = point.kind == SimFaultKind::FlashWrite
                                         ? bench.chip().flashWriteCount()
                                         : point.kind == SimFaultKind::FlashErase
                                               ? bench.chip().eraseCount()
                                               : probe.packetCount();
            bench.injectFaults({{point.kind, base + n}});
            run(kDownload);
            ++runs;
            const QStringList lines = lastRun();
            if (frame->progressBar().colBk() == kBarSuccess) {
                EXPECT_EQ(imageArea(), image) << "a green bar for a chip that differs\n"
                                              << lines.join(u'\n').toStdString();
            } else {
                EXPECT_EQ(frame->progressBar().colBk(), kBarFailure);
                EXPECT_TRUE(lines.contains(QStringLiteral("Error: TargetDownload failed.")))
                    << lines.join(u'\n').toStdString();
                EXPECT_EQ(failedStepProblem(lines, frame->runner().lastRun().result), "")
                    << lines.join(u'\n').toStdString();
            }
            if (!onChip) probe.clearFaults();
            otherFirmware();
            run(kDownload);
            EXPECT_EQ(frame->progressBar().colBk(), kBarSuccess)
                << "the next Download\n" << lastRun().join(u'\n').toStdString();
            EXPECT_EQ(imageArea(), image) << "the next Download";
        }
    }
    EXPECT_GT(runs, 200);
}

}  // namespace
}  // namespace kelm::app
