// The runner's and the target operations' edge cases over both links, with the real drivers
// against the simulated hardware: the probe (SWD) and the serial bootloader on a
// pseudo-terminal, both reaching the same simulated chip. The offline programmer's store is
// behind the probe whatever link is selected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/link_settings.h"
#include "common/operations.h"
#include "common/result_codes.h"
#include "common/text_format.h"
#include "drivers/usb/usb_backend.h"
#include "engine/default_drivers.h"
#include "project/image_summary.h"
#include "project/project_record.h"
#include "sim/simulated_bootloader.h"
#include "sim/simulated_probe.h"
#include "tests/engine/engine_rig.h"
#include "tests/support/download_flags.h"

namespace kelm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// A runner with the real drivers, the link of `link` selected, a simulated probe on the USB
// bus and, for the serial link, a simulated bootloader in front of the probe's chip.
struct LinkRig {
    explicit LinkRig(int link, SimulatedBootloaderOptions options = {})
        : bus(std::make_shared<SimulatedUsbBackend>()), probe(bus->addProbe()), installed(bus) {
        std::int32_t comPort = 0;
        if (linkUsesSerialPort(link)) {
            bootloader = std::make_unique<SimulatedBootloader>(probe->chip(), options);
            EXPECT_TRUE(bootloader->start()) << bootloader->lastError();
            comPort = static_cast<std::int32_t>(bootloader->comPort().value_or(0));
        }
        host.setSettings({link, 0, 1000000, comPort, 115200});
        runner = std::make_unique<OperationRunner>(document, host, defaultDriverFactory());
    }
    ~LinkRig() {
        runner.reset();
        bootloader.reset();
    }
    LinkRig(const LinkRig&) = delete;
    LinkRig& operator=(const LinkRig&) = delete;

    ResultCode run(OperationId operation) { return runOperation(*runner, host, operation); }
    std::vector<std::string> lastRunLines() const { return linesOfLastRun(host); }
    RecordView record() { return document.record(); }
    SimulatedChip& chip() { return probe->chip(); }
    std::vector<std::uint8_t> flash(std::uint32_t address, std::uint32_t length) {
        std::vector<std::uint8_t> bytes(length);
        EXPECT_EQ(chip().read(address, bytes), Success);
        return bytes;
    }

    std::shared_ptr<SimulatedUsbBackend> bus;
    std::shared_ptr<SimulatedProbe> probe;
    ScopedUsbBackend installed;
    std::unique_ptr<SimulatedBootloader> bootloader;
    RecordingHost host;
    CKelmProgrammerDoc document;
    std::unique_ptr<OperationRunner> runner;
};

using test::setDownloadFlags;

// The address of the bootloader's last Go, once it has recorded it (at most 5 s).
std::optional<std::uint32_t> awaitGoAddress(const SimulatedBootloader& bootloader) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!bootloader.goAddress() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return bootloader.goAddress();
}

class BothLinks : public ::testing::TestWithParam<int> {};

TEST_P(BothLinks, DownloadProgramsVerifiesWritesOptionBytesAndStartsTheApplication) {
    LinkRig rig(GetParam());
    std::vector<std::uint8_t> image(700);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 3 + 1);
    loadImage(rig.record(), 0x08000000, image);
    rig.record().set(field::runAddress, 0x08000000);
    rig.record().set(field::doOptionBytes, 1);
    rig.record().optionBytes()[1] = 0xB0;

    ASSERT_EQ(rig.run(TargetDownload), Success);
    EXPECT_EQ(rig.flash(0x08000000, 700), image);
    EXPECT_EQ(rig.chip().optionBytes()[1], 0xB0);
    if (rig.bootloader) {
        EXPECT_EQ(awaitGoAddress(*rig.bootloader), 0x08000000u);
    } else {
        EXPECT_TRUE(rig.probe->targetRunning());
    }
    EXPECT_FALSE(rig.runner->connected());
    const std::vector<std::string> lines = rig.lastRunLines();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
                ElementsAre("Getting option bytes successfully!",
                            "AA BE 55 01 1F 00 E0 FF FF FF FF FF FF FF 00 00 ",
                            "Getting UID successfully!", "4B 45 4C 4D 21 0A 51 38 00 12 34 56 ",
                            "EraseChip Done.", "Programming Done.", "Verify OK.",
                            "Program option bytes Done.", "Read option bytes Success.",
                            "AA B0 55 01 1F 00 E0 FF FF FF FF FF FF FF 00 00 ",
                            "Application running ..."));
    EXPECT_THAT(rig.host.events("prop"), ElementsAre("8 8000000", "9 10000", "6 20000000", "7 2000"));
}

TEST_P(BothLinks, DownloadWithEveryFlagOffConnectsAndStaysConnected) {
    LinkRig rig(GetParam());
    loadImage(rig.record(), 0x08000000, std::vector<std::uint8_t>(16, 0x5A));
    setDownloadFlags(rig.record(), EraseNone, false, false, false, false);
    ASSERT_EQ(rig.run(TargetDownload), Success);
    EXPECT_TRUE(rig.runner->connected());
    const std::vector<std::string> lines = rig.lastRunLines();
    ASSERT_EQ(lines.size(), 6u);  // start, the four device-information lines, finish
    EXPECT_EQ(lines[1], "Getting option bytes successfully!");
    EXPECT_THAT(lines[5], StartsWith("TargetDownload finished at "));

    ASSERT_EQ(rig.run(TargetDisconnect), Success);
    EXPECT_FALSE(rig.runner->connected());
}

TEST_P(BothLinks, AFailedVerifyInsideDownloadStopsBeforeOptionBytesAndRunApp) {
    LinkRig rig(GetParam());
    loadImage(rig.record(), 0x08000000, std::vector<std::uint8_t>(256, 0x3C));
    setDownloadFlags(rig.record(), EraseNone, false, true, true, true);
    rig.record().optionBytes()[1] = 0xB0;
    const auto optionBytesBefore = rig.chip().optionBytes();

    EXPECT_EQ(rig.run(TargetDownload), InternalError);
    const std::vector<std::string> lines = rig.lastRunLines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 5, lines.end() - 1),
                ElementsAre("Contents mismatch at: 08000000H (Flash=FFH Requitred=3CH) !",
                            "An internal error has occurred", "Error: TargetDownload failed."));
    EXPECT_EQ(rig.chip().optionBytes(), optionBytesBefore);
    EXPECT_FALSE(rig.probe->targetRunning());
    if (rig.bootloader) {
        EXPECT_FALSE(rig.bootloader->goAddress().has_value());
    }
    EXPECT_FALSE(rig.runner->connected());
}

TEST_P(BothLinks, ProgramVisitsWholeMapBytesAndWritesOnlyTheMarkedPages) {
    LinkRig rig(GetParam());
    markPages(rig.record(), 10, {0, 9});
    ASSERT_EQ(rig.run(TargetConnect), Success);
    rig.host.clear();
    ASSERT_EQ(rig.run(TargetProgram), Success);

    std::vector<std::string> positions, texts;
    for (std::uint32_t page = 0; page < 16; ++page) {
        positions.push_back(std::to_string(page));
        texts.push_back(formatText("Program: %08XH", 0x08000000u + page * 128u));
    }
    EXPECT_THAT(rig.host.events("range"), ElementsAre("10"));
    EXPECT_THAT(rig.host.events("pos"), ElementsAreArray(positions));
    EXPECT_THAT(rig.host.events("text"), ElementsAreArray(texts));
    EXPECT_EQ(rig.flash(0x08000000, 128), std::vector<std::uint8_t>(128, 1));
    EXPECT_EQ(rig.flash(0x08000080, 128), std::vector<std::uint8_t>(128, 0xFF));
    EXPECT_EQ(rig.flash(0x08000000 + 9 * 128, 128), std::vector<std::uint8_t>(128, 10));
    EXPECT_EQ(rig.lastRunLines()[1], "Programming Done.");
}

// The write's own report only chooses its line; what the chip holds afterwards decides. A
// write reported failed whose bytes are in the chip ends with 0; one that never reached the
// chip fails at the first byte that differs, instead of passing as done.
TEST_P(BothLinks, OptionBytesAreJudgedByWhatTheChipHoldsNotByTheWritesReport) {
    const int link = GetParam();
    // The commands (serial) or packets (probe) a Connect takes, so that the fault hits the
    // option bytes' write that follows it.
    std::size_t connectSteps = 0;
    {
        LinkRig counting(link);
        ASSERT_EQ(counting.run(TargetConnect), Success);
        connectSteps = counting.bootloader ? counting.bootloader->commandCount()
                                           : counting.probe->packetCount();
    }
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "bytes that differ from the chip's" : "the chip's own bytes");
        SimulatedBootloaderOptions options;
        options.nackAtCommand = static_cast<std::uint32_t>(connectSteps + 1);
        LinkRig rig(link, options);
        if (!rig.bootloader) rig.probe->replyWithStatus(connectSteps + 1, AlgoWriteFailed);
        if (changed) rig.record().optionBytes()[1] = 0xB0;
        ASSERT_EQ(rig.run(TargetConnect), Success);

        EXPECT_EQ(rig.run(TargetProgramOptionBytes), changed ? InternalError : Success);
        const std::vector<std::string> lines = rig.lastRunLines();
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[1], "Program option bytes Fail.");
        EXPECT_EQ(lines[2], "Read option bytes Success.");
        EXPECT_EQ(lines[3], "AA BE 55 01 1F 00 E0 FF FF FF FF FF FF FF 00 00 ");  // unchanged
        if (changed) {
            EXPECT_EQ(lines[4], "Contents mismatch at: 1FFF0E81H (Flash=BEH Requitred=B0H) !");
            EXPECT_FALSE(rig.runner->connected());
        } else {
            EXPECT_EQ(lines.size(), 5u);
            EXPECT_TRUE(rig.runner->connected());
        }
    }
}

TEST_P(BothLinks, UpdateFileOfANewProjectGoesToTheProbesStore) {
    LinkRig rig(GetParam());
    loadImage(rig.record(), 0x08000000, std::vector<std::uint8_t>(128, 0x5A));
    ASSERT_EQ(rig.run(DeviceUpdateFile), Success);
    EXPECT_THAT(rig.host.events("range"), ElementsAre("5", "5"));
    EXPECT_THAT(rig.host.events("pos"),
                ElementsAre("0", "1", "2", "3", "4", "5", "0", "1", "2", "3", "4", "5"));
    EXPECT_THAT(rig.host.events("text"),
                ElementsAre("Erasing...", "", "Program: 00000000H", "Program: 00000400H",
                            "Program: 00000800H", "Program: 00000C00H", "Program: 00001000H",
                            "Program: 00002000H", "Program: 00080000H", "Verify: 00000000H",
                            "Verify: 00000400H", "Verify: 00000800H", "Verify: 00000C00H",
                            "Verify: 00001000H", "Verify: 00002000H", "Verify: 00080000H"));
    const std::vector<std::string> lines = rig.lastRunLines();
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
                ElementsAre("Connect Success.", "EraseChip Done.", "Programming Done.",
                            "Verify OK.", "Disconnect Success."));
    std::vector<std::uint8_t> stored(0x1000);
    ASSERT_EQ(rig.probe->store().read(0, stored), Success);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), rig.document.projectBuffer()));
    EXPECT_FALSE(rig.probe->connected());
}

TEST_P(BothLinks, AStopEndsAnUpdateFileBetweenTwoChunksAndClosesTheStore) {
    LinkRig rig(GetParam());
    loadImage(rig.record(), 0x08000000, std::vector<std::uint8_t>(128, 0x5A));
    rig.host.onEvent = [&rig](const std::string& event) {
        if (event == "text Program: 00000800H") rig.runner->RequestStop();
    };
    EXPECT_EQ(rig.run(DeviceUpdateFile), StoppedByUser);
    const std::vector<std::string> lines = rig.lastRunLines();
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
                ElementsAre("Connect Success.", "EraseChip Done.",
                            "Programming stopped at: 00000800H.", "Disconnect Success.",
                            "Stopped by the user.", "Error: DeviceUpdateFile failed."));
    std::vector<std::uint8_t> stored(0x1000);
    ASSERT_EQ(rig.probe->store().read(0, stored), Success);
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + 0x800, rig.document.projectBuffer()));
    EXPECT_TRUE(
        std::all_of(stored.begin() + 0x800, stored.end(), [](auto b) { return b == 0xFF; }));
    EXPECT_FALSE(rig.probe->connected());
}

// A mark in the first and the last byte of every sector (erased flash, or marked already), so
// that an erased sector shows.
void markEverySector(SimulatedChip& chip) {
    for (std::uint32_t sector = 0; sector < SimulatedChip::kSectorCount; ++sector) {
        const std::uint32_t start = SimulatedChip::kFlashBase + sector * SimulatedChip::kSectorSize;
        for (const std::uint32_t address : {start, start + SimulatedChip::kSectorSize - 1}) {
            std::uint8_t byte = 0;
            ASSERT_EQ(chip.read(address, {&byte, 1}), Success);
            const std::uint8_t mark = 0x5A;
            if (byte != mark) {
                ASSERT_EQ(chip.write(address, {&mark, 1}), Success);
            }
        }
    }
}

std::vector<std::uint32_t> erasedSectors(SimulatedChip& chip) {
    std::vector<std::uint32_t> erased;
    for (std::uint32_t sector = 0; sector < SimulatedChip::kSectorCount; ++sector) {
        const std::uint32_t start = SimulatedChip::kFlashBase + sector * SimulatedChip::kSectorSize;
        std::uint8_t first = 0, last = 0;
        EXPECT_EQ(chip.read(start, {&first, 1}), Success);
        EXPECT_EQ(chip.read(start + SimulatedChip::kSectorSize - 1, {&last, 1}), Success);
        if (first == 0xFF && last == 0xFF) erased.push_back(sector);
    }
    return erased;
}

struct SectorCase {
    const char* name;
    std::uint32_t imageStart;
    std::uint32_t imageBytes;
    std::vector<std::uint32_t> erased;
};

TEST_P(BothLinks, EraseSectorsErasesTheSectorsThatHoldTheImageCountedFromTheFlashBase) {
    const SectorCase cases[] = {
        {"one page at the flash base", 0x08000000, 128, {0}},
        {"an image above a boot loader", 0x08004000, 128, {4}},
        {"one byte into the next sector", 0x08004000, 0x1001, {4, 5}},
        {"a page across a sector boundary", 0x08000F84, 128, {0, 1}},
        {"the last sector", 0x0800FF80, 128, {15}},
    };
    LinkRig rig(GetParam());
    ASSERT_EQ(rig.run(TargetConnect), Success);
    for (const SectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        markEverySector(rig.chip());
        loadImage(rig.record(), c.imageStart, std::vector<std::uint8_t>(c.imageBytes, 0x11));
        ASSERT_EQ(rig.run(TargetEraseSectors), Success);
        EXPECT_EQ(rig.lastRunLines()[1], "EraseSector Done.");
        EXPECT_EQ(erasedSectors(rig.chip()), c.erased);
    }
}

TEST_P(BothLinks, DownloadWithSectorEraseProgramsAnImageAboveABootLoader) {
    LinkRig rig(GetParam());
    markEverySector(rig.chip());
    // Its first byte needs bits that the sector's mark has cleared: only an erase of the
    // image's own sector lets it be programmed.
    std::vector<std::uint8_t> image(256);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(0xA5 + i);
    loadImage(rig.record(), 0x08004000, image);
    setDownloadFlags(rig.record(), EraseSectors, true, true, false, false);

    ASSERT_EQ(rig.run(TargetDownload), Success);
    EXPECT_EQ(rig.flash(0x08004000, 256), image);
    EXPECT_EQ(rig.flash(0x08004FFF, 1), std::vector<std::uint8_t>{0xFF});  // erased
    EXPECT_EQ(rig.flash(0x08000000, 1), std::vector<std::uint8_t>{0x5A});  // the boot loader's
}

struct OutsideCase {
    const char* name;
    std::uint32_t imageStart;
    std::uint32_t imageBytes;
    const char* line;
};

// Download (both erase modes), the two erase operations, Program and Verify refuse an image
// with data outside the flash before they touch the chip. The refusal comes before any driver
// call: Download, which refuses before it connects, shows it on both links; the others, which
// need a connection (and lose it with the refusal), are tried on the probe only, to keep the
// serial exchanges few.
TEST_P(BothLinks, AnImageWithDataOutsideTheFlashIsRefusedBeforeAnythingIsErased) {
    const OutsideCase cases[] = {
        {"a HEX file without an address record", 0x00000000, 256,
         "The image 00000000H-000000FFH does not lie inside the flash 08000000H-0800FFFFH."},
        {"a binary placed after the flash", 0x08010000, 256,
         "The image 08010000H-080100FFH does not lie inside the flash 08000000H-0800FFFFH."},
        {"an image across the flash end", 0x0800F000, 0x2000,
         "The image 0800F000H-08010FFFH does not lie inside the flash 08000000H-0800FFFFH."},
        {"an image larger than the flash", 0x08000000, 100000,
         "The image 08000000H-0801869FH does not lie inside the flash 08000000H-0800FFFFH."},
    };
    struct Step {
        OperationId operation;
        std::uint8_t eraseMode;
    };
    const Step steps[] = {{TargetDownload, EraseFullChip},  {TargetDownload, EraseSectors},
                          {TargetEraseFullChip, EraseNone}, {TargetEraseSectors, EraseNone},
                          {TargetProgram, EraseNone},       {TargetVerify, EraseNone}};
    for (const OutsideCase& c : cases) {
        const bool allSteps = GetParam() == LinkSwd;
        LinkRig rig(GetParam());
        markEverySector(rig.chip());
        loadImage(rig.record(), c.imageStart, std::vector<std::uint8_t>(c.imageBytes, 0x11));
        // As opening the file does: the image's size and page map stop at the flash size.
        summariseImage(rig.record());
        for (const Step& step : steps) {
            if (step.operation != TargetDownload && !allSteps) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + std::string(operationName(step.operation)));
            setDownloadFlags(rig.record(), step.eraseMode, true, true, false, false);
            if (step.operation != TargetDownload) {
                ASSERT_EQ(rig.run(TargetConnect), Success);
            }
            EXPECT_EQ(rig.run(step.operation), IapOutOfBounds);
            const std::vector<std::string> lines = rig.lastRunLines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1], c.line);
            EXPECT_EQ(erasedSectors(rig.chip()), std::vector<std::uint32_t>{});
            EXPECT_FALSE(rig.runner->connected());
        }
    }
}

TEST_P(BothLinks, ReadDataAndBlankCheckStopAtTheFlashEnd) {
    LinkRig rig(GetParam());
    markEverySector(rig.chip());
    ASSERT_EQ(rig.run(TargetConnect), Success);

    // Read Data: flashSize bytes from an image start 1 KB below the flash end.
    loadImage(rig.record(), 0x0800FC00, {});
    std::fill_n(rig.document.readBackBuffer(), 0x10000, std::uint8_t{0});
    ASSERT_EQ(rig.run(TargetReadData), Success);
    EXPECT_EQ(rig.lastRunLines()[1], "Read Done.");
    const std::vector<std::uint8_t> lastKilobyte = rig.flash(0x0800FC00, 0x400);
    const std::uint8_t* readBack = rig.document.readBackBuffer();
    EXPECT_TRUE(std::equal(lastKilobyte.begin(), lastKilobyte.end(), readBack));
    EXPECT_EQ(readBack[0x3FF], 0x5A);  // the last sector's mark
    EXPECT_TRUE(std::all_of(readBack + 0x400, readBack + 0x10000,
                            [](std::uint8_t b) { return b == 0xFF; }));

    // Blank Check: an image whose second page lies beyond the flash.
    ASSERT_EQ(rig.run(TargetEraseFullChip), Success);
    loadImage(rig.record(), 0x0800FF80, std::vector<std::uint8_t>(256, 0x11));
    ASSERT_EQ(rig.run(TargetBlankCheck), Success);
    EXPECT_EQ(rig.lastRunLines()[1], "BlankCheck OK.");
}

// A stop asked for while the bar shows `during` ends the Download at the next boundary between
// driver exchanges: what was under way is finished (an erase, a page), nothing after it is
// begun, and the run is a failure that closes the connection like any other.
TEST_P(BothLinks, AStopEndsADownloadBetweenTwoExchanges) {
    struct Case {
        const char* during;
        const char* stoppedLine;
        std::uint32_t programmed;  // bytes of the image in the flash afterwards
    };
    const Case cases[] = {
        {"text Erasing...", "Programming stopped at: 00000000H.", 0},
        {"text Program: 08000100H", "Programming stopped at: 00000100H.", 0x100},
        {"text Verify: 08000080H", "Verify stopped at: 00000080H.", 0x200},
    };
    std::vector<std::uint8_t> image(0x200);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.during);
        LinkRig rig(GetParam());
        loadImage(rig.record(), 0x08000000, image);
        setDownloadFlags(rig.record(), EraseFullChip, true, true, true, true);
        rig.record().optionBytes()[1] = 0xB0;
        const auto optionBytesBefore = rig.chip().optionBytes();
        bool stopTaken = false;
        rig.host.onEvent = [&](const std::string& event) {
            if (event == c.during) stopTaken = rig.runner->RequestStop();
        };

        EXPECT_EQ(rig.run(TargetDownload), StoppedByUser);
        EXPECT_TRUE(stopTaken);
        const std::vector<std::string> lines = rig.lastRunLines();
        ASSERT_GE(lines.size(), 4u);
        EXPECT_THAT(
            std::vector<std::string>(lines.end() - 4, lines.end() - 1),
            ElementsAre(c.stoppedLine, "Stopped by the user.", "Error: TargetDownload failed."));
        EXPECT_EQ(rig.host.results(), std::vector<ResultCode>{StoppedByUser});
        std::vector<std::uint8_t> flash(image.begin(), image.begin() + c.programmed);
        flash.resize(image.size(), 0xFF);
        EXPECT_EQ(rig.flash(0x08000000, 0x200), flash);
        EXPECT_EQ(rig.chip().optionBytes(), optionBytesBefore);
        EXPECT_FALSE(rig.probe->targetRunning());
        if (rig.bootloader) {
            EXPECT_FALSE(rig.bootloader->goAddress().has_value());
        }
        EXPECT_FALSE(rig.runner->connected());

        // The stop belonged to that run: the link is there for the next one, which runs whole.
        rig.host.onEvent = nullptr;
        EXPECT_FALSE(rig.runner->RequestStop());
        EXPECT_EQ(rig.run(TargetDownload), Success);
        EXPECT_EQ(rig.flash(0x08000000, 0x200), image);
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, BothLinks, ::testing::Values(LinkSwd, LinkIsp),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == LinkSwd ? "Probe" : "Serial");
                         });

}  // namespace
}  // namespace kelm::testing
