// The operation runner: the Download sequence, its lines, the failure path, one run at a time,
// the deferred device-change disconnect and the settings snapshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <span>
#include <thread>

#include "common/link_settings.h"
#include "common/result_codes.h"
#include "production/production_record.h"
#include "project/project_record.h"
#include "tests/engine/engine_rig.h"
#include "tests/support/download_flags.h"
#include "tests/support/gate.h"

namespace kelm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

using test::setDownloadFlags;

// Drives the OperationRunner through whole runs and checks what a caller can observe: the start
// result, the driver calls, the log, the connection left behind and the completion event. A
// command is either refused at once by StartOperation, with no log line and no driver call, or it
// runs on a worker and ends with a result. Tests that need a moment inside a run hold the worker
// in a driver call with a gate, act from the test thread, open the gate and wait until the runner
// is idle. Connecting costs four driver calls, Init and three reads, which many of the counts and
// offsets below rely on.
TEST(Download, WithEveryFlagOffConnectsAndStaysConnected) {
    EngineRig rig;
    rig.loadImage(0x08000000, std::vector<std::uint8_t>(16, 0x5A));
    setDownloadFlags(rig.record(), 0, false, false, false, false);
    ASSERT_EQ(rig.run(TargetDownload), Success);
    EXPECT_EQ(rig.target.callNames(),
              (std::vector<std::string>{"Init", "ReadMemory", "ReadMemory", "ReadMemory"}));
    EXPECT_TRUE(rig.runner->connected());
    EXPECT_TRUE(operationEnabled(TargetDisconnect, rig.runner->connected()));
    EXPECT_EQ(rig.target.liveDrivers(), 1);
}

TEST(Download, WithoutAProbeLogsTheListFailureAndErasesNothing) {
    EngineRig rig;
    rig.loadImage(0x08000000, std::vector<std::uint8_t>(16, 0x5A));
    rig.target.initResult = UsbListFailed;
    EXPECT_EQ(rig.run(TargetDownload), UsbListFailed);
    const std::vector<std::string> lines = rig.host.lines();
    ASSERT_EQ(lines.size(), 4u);
    // std::regex: GoogleTest's own patterns are too simple on some systems for a class like [0-9].
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("Start TargetDownload at [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << lines[0];
    // The message for the code comes first, then the line naming the operation; the finish line is
    // written for a failed run as well.
    EXPECT_EQ(lines[1], "Get USB device list failed.");
    EXPECT_EQ(lines[2], "Error: TargetDownload failed.");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("TargetDownload finished at [0-9:]{8}")))
        << lines[3];
    // No Uninit here: the link was not opened, so there is nothing to close.
    EXPECT_EQ(rig.target.callNames(), std::vector<std::string>{"Init"});
    EXPECT_EQ(rig.host.events().front(), "colour EBEBEB");
    // The completion is the last event and carries the result code, after the log is complete.
    EXPECT_EQ(rig.host.events().back(), "done 40");
}

TEST(Download, TheWholeSequenceProgramsVerifiesAndRunsThenCloses) {
    EngineRig rig;
    // 300 bytes spread over three pages of 128: two full ones and 44 bytes in the third. That
    // gives three writes and, for the verify, three reads.
    std::vector<std::uint8_t> image(300);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
    rig.loadImage(0x08000000, image);
    setDownloadFlags(rig.record(), EraseFullChip, true, true, true, true);
    rig.target.flash[0x8000] = 0x00;  // erased by the full-chip erase

    ASSERT_EQ(rig.run(TargetDownload), Success);
    // The order is the contract: connect, erase, program, verify, write the option bytes and read
    // them back, start the application, close. The single ReadMemory after WriteOptionBytes is
    // that read-back.
    EXPECT_EQ(rig.target.callNames(),
              (std::vector<std::string>{"Init", "ReadMemory", "ReadMemory", "ReadMemory",
                                        "EraseChip", "WriteMemory", "WriteMemory", "WriteMemory",
                                        "ReadMemory", "ReadMemory", "ReadMemory",
                                        "WriteOptionBytes", "ReadMemory", "Go", "Uninit"}));
    EXPECT_EQ(rig.target.flash[0x8000], 0xFF);
    // The image repeats after 256 bytes, so its last byte is 299 - 256 = 43.
    EXPECT_EQ(rig.target.flash[299], 299 & 0xFF);
    EXPECT_FALSE(rig.runner->connected());  // Reset and Run closes the connection
    EXPECT_EQ(rig.target.liveDrivers(), 0);

    const std::vector<std::string> lines = rig.host.lines();
    // Leaves out the start line, the four lines that connecting writes (option bytes and UID, two
    // each) and the finish line.
    const std::vector<std::string> middle(lines.begin() + 5, lines.end() - 1);
    EXPECT_THAT(middle, ElementsAre("EraseChip Done.", "Programming Done.", "Verify OK.",
                                    "Program option bytes Done.", "Read option bytes Success.",
                                    "AA BE 55 01 1F 00 E0 FF FF FF FF FF FF FF 00 00 ",
                                    "Application running ..."));
}

TEST(Download, AFailedVerifyStopsBeforeOptionBytesAndRunAppAndDisconnects) {
    EngineRig rig;
    // Both pages hold data while the flash is still erased. With programming switched off below,
    // the verify has to find a difference.
    rig.markPages(2, {0, 1});
    setDownloadFlags(rig.record(), EraseNone, false, true, true, true);
    ASSERT_EQ(rig.run(TargetDownload), InternalError);
    const std::vector<std::string> names = rig.target.callNames();
    EXPECT_EQ(names.back(), "Uninit");
    EXPECT_EQ(std::count(names.begin(), names.end(), "WriteOptionBytes"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Go"), 0);
    EXPECT_FALSE(rig.runner->connected());
    const std::vector<std::string> lines = rig.host.lines();
    // Counted from the end, because the number of lines before the failure depends on the steps
    // that ran: message, error line, finish line.
    EXPECT_EQ(lines[lines.size() - 3], "An internal error has occurred");
    EXPECT_EQ(lines[lines.size() - 2], "Error: TargetDownload failed.");
}

TEST(Download, ReusesAnOpenConnectionAndErasesOnlyTheNeededSectors) {
    EngineRig rig;
    // Page 40 starts at 40 * 128 = 5120, inside the second 4096-byte sector, so a single sector
    // erase and a single page write are enough.
    rig.markPages(64, {40});
    setDownloadFlags(rig.record(), EraseSectors, true, false, false, false);
    ASSERT_EQ(rig.run(TargetConnect), Success);
    ASSERT_EQ(rig.run(TargetDownload), Success);
    const std::vector<std::string> names = rig.target.callNames();
    // Skips the four calls of TargetConnect. What remains holds no second Init, which shows that
    // the download worked on the open connection.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.end()),
              (std::vector<std::string>{"EraseSector", "WriteMemory"}));
    EXPECT_TRUE(rig.runner->connected());
}

TEST(Runner, ErasePagesLogsOnlyItsTwoLines) {
    EngineRig rig;
    // Succeeds without a connection and without reaching the driver.
    ASSERT_EQ(rig.run(TargetErasePages), Success);
    const std::vector<std::string> lines = rig.host.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith("Start TargetErasePages at "));
    EXPECT_THAT(lines[1], StartsWith("TargetErasePages finished at "));
    EXPECT_EQ(rig.target.callCount(), 0u);
}

TEST(Runner, ResultWithAnEmptyMessageWritesAnEmptyLine) {
    EngineRig rig;
    // Call 0 is Init. The code's message is empty, yet its line is still written, so the error
    // line keeps its place at index 2.
    rig.target.failCall(0, Unassigned34);
    EXPECT_EQ(rig.run(TargetConnect), Unassigned34);
    const std::vector<std::string> lines = rig.host.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Error: TargetConnect failed.");
}

TEST(Runner, ACodeWithoutARowStillGetsAMessage) {
    // A probe's status byte beyond the table, and the USB library's negative code from Init.
    for (const ResultCode code : {200, -3}) {
        EngineRig rig;
        rig.target.failCall(0, code);
        EXPECT_EQ(rig.run(TargetConnect), code);
        const std::vector<std::string> lines = rig.host.lines();
        ASSERT_EQ(lines.size(), 4u);
        // The fallback text is built from the number itself, sign included, so the log still
        // identifies the code.
        EXPECT_EQ(lines[1], "Unknown result code " + std::to_string(code));
        EXPECT_EQ(lines[2], "Error: TargetConnect failed.");
        EXPECT_FALSE(rig.runner->connected());
    }
}

// The front ends check a chain of commands with connectedAfter before anything runs; it must
// say what a successful run really leaves.
TEST(Runner, ConnectedAfterSaysWhatASuccessfulRunLeaves) {
    for (const bool resetRun : {false, true}) {
        // Walks the operation ids as consecutive integers, so the cast is valid only while the ids
        // from TargetConnect to DeviceUpdateFile have no gaps. An operation numbered outside that
        // range would not be checked here.
        for (int id = TargetConnect; id <= DeviceUpdateFile; ++id) {
            const auto operation = static_cast<OperationId>(id);
            SCOPED_TRACE(::testing::Message() << operationName(operation) << " resetRun " << resetRun);
            EngineRig rig;
            rig.loadImage(0x08000000, std::vector<std::uint8_t>(256, 0x5A));
            rig.record().set(field::doResetRun, resetRun ? 1 : 0);
            // TargetConnect has to start from a closed link, or it would be refused as
            // AlreadyOpen.
            if (operation != TargetConnect) {
                ASSERT_EQ(rig.run(TargetConnect), Success);
            }
            // Both commands must succeed for the prediction to apply: Verify needs the flash to
            // equal the image, Blank Check needs it erased to 0xFF.
            if (operation == TargetVerify || operation == TargetBlankCheck) {
                rig.programFlashWithImage();
                if (operation == TargetBlankCheck) rig.target.flash.assign(rig.target.flash.size(), 0xFF);
            }
            ASSERT_EQ(rig.run(operation), Success);
            // connectedAfter works from the operation and the project buffer alone; the flag set
            // above reaches it through that buffer.
            EXPECT_EQ(rig.runner->connected(),
                      connectedAfter(operation, rig.document.projectBuffer()));
        }
    }
}

TEST(Runner, RefusesCommandsTheMenuWouldNotOffer) {
    EngineRig rig;
    for (OperationId operation : {TargetDisconnect, TargetEraseFullChip, TargetProgram,
                                  TargetVerify, TargetReadData, TargetRunApp}) {
        EXPECT_EQ(rig.runner->StartOperation(operation, rig.host.settings()),
                  StartResult::NotConnected);
    }
    EXPECT_EQ(startResultText(StartResult::NotConnected, TargetProgram),
              "TargetProgram needs an open connection (connect first).");
    ASSERT_EQ(rig.run(TargetConnect), Success);
    EXPECT_EQ(rig.runner->StartOperation(TargetConnect, rig.host.settings()),
              StartResult::AlreadyOpen);
    // A successful TargetConnect writes six lines: start, two for the option bytes, two for the
    // UID, finish. Any line from a refused command would raise the count.
    EXPECT_EQ(rig.host.lines().size(), 6u);  // the refused commands logged nothing
}

// Without image data the commands that erase for, write or compare the image are refused before
// anything reaches the chip, connected or not; the others still run.
TEST(Runner, CommandsThatWorkOnTheImageAreRefusedWithoutOne) {
    EngineRig rig;
    ASSERT_EQ(rig.record().get(field::imageSize), 0u);
    // Neither command needs an open connection, so the missing image is the reason that comes back
    // even while disconnected.
    for (const OperationId operation : {TargetDownload, DeviceUpdateFile}) {
        ASSERT_EQ(rig.runner->StartOperation(operation, rig.host.settings()), StartResult::NoImage)
            << operationName(operation);
    }
    EXPECT_TRUE(rig.target.callNames().empty()) << "the chip or the store was touched";
    ASSERT_EQ(rig.run(TargetConnect), Success);
    // Taken after connecting, so the comparison below isolates what the refused commands would
    // have added.
    const std::size_t calls = rig.target.callNames().size();
    for (const OperationId operation :
         {TargetDownload, TargetEraseSectors, TargetProgram, TargetVerify}) {
        EXPECT_TRUE(operationNeedsImage(operation));
        EXPECT_EQ(rig.runner->StartOperation(operation, rig.host.settings()), StartResult::NoImage)
            << operationName(operation);
    }
    EXPECT_EQ(rig.target.callNames().size(), calls) << "the chip was touched";
    EXPECT_EQ(startResultText(StartResult::NoImage, TargetDownload),
              "No firmware is open: open a file first. TargetDownload was not started.");
    EXPECT_FALSE(operationNeedsImage(TargetEraseFullChip));
    EXPECT_FALSE(needsImageInsideFlash(DeviceUpdateFile)) << "the store is not the flash";

    // Data only beyond the flash: no image either, and the refusal says where the data lie.
    rig.record().image()[0x20000] = 0x5A;
    // imageSize is still 0 at this point. The different answer therefore comes from the data byte
    // in the image buffer, not from the size field.
    EXPECT_EQ(rig.runner->StartOperation(TargetDownload, rig.host.settings()),
              StartResult::ImageOutsideFlash);
    EXPECT_EQ(startResultText(StartResult::ImageOutsideFlash, TargetDownload),
              "The open file holds no data inside the flash: open one built for this chip. "
              "TargetDownload was not started.");
    // Back to 0xFF, the erased value, so the buffer holds no data again; Blank Check runs all the
    // same.
    rig.record().image()[0x20000] = 0xFF;
    EXPECT_EQ(rig.run(TargetBlankCheck), Success);
}

TEST(Runner, ACommandDuringARunIsRefusedAndADeviceChangeDisconnectWaitsForTheEnd) {
    EngineRig rig;
    rig.markPages(2, {0});
    ASSERT_EQ(rig.run(TargetConnect), Success);

    test::Gate gate{kRunLimit};
    // Holds the worker inside the one page write of the run, with the connection open and the
    // driver in use.
    rig.target.onCall = [&gate](const DriverCall& call) {
        if (call.name == "WriteMemory") gate.hold();
    };
    ASSERT_EQ(rig.runner->StartOperation(TargetProgram, rig.host.settings()), StartResult::Started);
    // Without this wait the checks below could run before the worker has reached the write.
    ASSERT_TRUE(gate.waitEntered());

    EXPECT_TRUE(rig.runner->running());
    EXPECT_EQ(rig.runner->StartOperation(TargetVerify, rig.host.settings()), StartResult::Busy);
    EXPECT_EQ(rig.runner->StartOperation(TargetDownload, rig.host.settings()), StartResult::Busy);
    // Returns at once although the worker is held inside the driver.
    EXPECT_EQ(rig.runner->DisconnectForDeviceChange(), DisconnectOutcome::Deferred);
    // The driver must outlive the call that is still inside it, so the request is noted and the
    // connection stays open until the run ends.
    EXPECT_EQ(rig.target.liveDrivers(), 1);
    EXPECT_TRUE(rig.runner->connected());

    gate.open();
    ASSERT_TRUE(rig.runner->waitUntilIdle(kRunLimit));
    // The postponed disconnect does not change the result of the run it waited for.
    EXPECT_EQ(rig.host.results().back(), Success);
    EXPECT_FALSE(rig.runner->connected());
    EXPECT_EQ(rig.target.liveDrivers(), 0);
    EXPECT_EQ(rig.target.callNames().back(), "Uninit");
    // The connection closed after the run's last line and before the completion.
    const std::vector<std::string> events = rig.host.events();
    EXPECT_THAT(events[events.size() - 2], StartsWith("log TargetProgram finished at "));
    EXPECT_EQ(events.back(), "done 0");
}

// Each link's driver opens the port and takes the speed of its own row of the link table; a
// value that names no link opens nothing rather than passing for one of the two.
TEST(Runner, ConnectOpensThePortAndSpeedOfTheLinkAndRefusesAnUnknownLink) {
    // One row per link value. An empty call list means that nothing may be opened; port and speed
    // are then not compared.
    struct Case {
        std::int32_t link;
        ResultCode result;
        std::vector<std::string> calls;
        std::uint32_t port;
        std::uint32_t speed;
    };
    const Case cases[] = {
        {LinkSwd, Success, {"Init", "ReadMemory", "ReadMemory", "ReadMemory"}, 2, 2000000},
        {LinkIsp, Success, {"Init", "ReadMemory", "ReadMemory", "ReadMemory"}, 77, 57600},
        {2, InternalError, {}, 0, 0},
    };
    for (const Case& c : cases) {
        EngineRig rig;
        // The USB port, SWD clock, COM number and baud rate all differ, so a driver given a value
        // of the other link would show up at once.
        const ConnectionSettings settings{c.link, 2, 2000000, 77, 57600};
        ASSERT_EQ(rig.runner->StartOperation(TargetConnect, settings), StartResult::Started);
        ASSERT_TRUE(rig.runner->waitUntilIdle(kRunLimit));
        EXPECT_EQ(rig.runner->lastRun().result, c.result) << c.link;
        EXPECT_EQ(rig.target.callNames(), c.calls) << c.link;
        if (!c.calls.empty()) {
            // The recorded Init carries the port in address and the speed in length.
            EXPECT_EQ(rig.target.calls().front().address, c.port) << c.link;
            EXPECT_EQ(rig.target.calls().front().length, c.speed) << c.link;
        } else {
            EXPECT_THAT(rig.lastRunLines(),
                        ::testing::Contains("The link 2 is none that this program knows (0 ISP, 1 SWD)."));
            EXPECT_FALSE(rig.runner->connected());
            EXPECT_EQ(linkName(c.link), "unknown");
            EXPECT_EQ(stationName(settings), "");
        }
    }
}

// The runner keeps the record of the run it started: a start refused during that run changes
// neither its settings nor its times, and the production record built from it names the run's
// own link and station.
TEST(Runner, ARefusedStartDuringARunKeepsTheRecordOfTheRunningOne) {
    EngineRig rig;
    const ConnectionSettings probe2{LinkSwd, 2, 2000000, 0, 115200};
    const ConnectionSettings com77{LinkIsp, 0, 1000000, 77, 57600};
    test::Gate gate{kRunLimit};
    // Stops the run in its very first driver call, so both refused starts fall while the run is
    // unfinished.
    rig.target.onCall = [&gate](const DriverCall& call) {
        if (call.name == "Init") gate.hold();
    };
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(rig.runner->StartOperation(TargetConnect, probe2), StartResult::Started);
    ASSERT_TRUE(gate.waitEntered());
    EXPECT_FALSE(rig.runner->lastRun().finished);
    // Puts a measurable distance between the start of the run and refusedAt. Without it, two
    // readings of the system clock could be equal and the strict comparison below would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto refusedAt = std::chrono::system_clock::now();
    EXPECT_EQ(rig.runner->StartOperation(TargetConnect, com77), StartResult::Busy);
    EXPECT_EQ(rig.runner->StartOperation(TargetDownload, com77), StartResult::Busy);
    gate.open();
    ASSERT_TRUE(rig.runner->waitUntilIdle(kRunLimit));

    // A copy taken after the run is idle; the production record below is built from it, not from
    // the runner.
    const RunRecord run = rig.runner->lastRun();
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.operation, TargetConnect);
    EXPECT_EQ(run.result, Success);
    EXPECT_EQ(run.settings.link, LinkSwd);
    EXPECT_EQ(run.settings.usbPort, 2);
    EXPECT_EQ(run.settings.swdClock, 2000000);
    EXPECT_GE(run.started, before);
    EXPECT_LT(run.started, refusedAt);
    ASSERT_TRUE(run.uniqueId.has_value());
    EXPECT_EQ(*run.uniqueId, rig.target.uid);
    EXPECT_EQ(rig.target.calls().front().length, 2000000u);  // the run used its own clock

    // The span presents the single run as a sequence of one, which is why the record ends up with
    // one step.
    const ProductionRecord record =
        productionRecord(std::span(&run, 1), productionImage(rig.record(), "fw.hex"));
    EXPECT_EQ(record.link, "swd");
    EXPECT_EQ(record.station, "USB-2");
    EXPECT_EQ(record.time, run.started);
    EXPECT_EQ(record.uniqueId, run.uniqueId);
    ASSERT_EQ(record.steps.size(), 1u);
    EXPECT_EQ(record.steps[0].operation, "TargetConnect");
}

// The hook before a chip is changed runs on the worker once the chip is connected (with its
// UID) and before anything is erased or written; its refusal ends the run with the chip
// untouched. Runs that change no chip, or never reach it, do not call it.
TEST(Runner, TheHookBeforeAChipChangeRunsConnectedAndMayRefuse) {
    // Counts the calls that alter the chip by the start of their names: the erases, WriteMemory
    // and WriteOptionBytes.
    const auto changes = [](const std::vector<std::string>& names) {
        return std::count_if(names.begin(), names.end(), [](const std::string& name) {
            return name.starts_with("Erase") || name.starts_with("Write");
        });
    };
    {
        EngineRig rig;
        rig.markPages(2, {0});
        std::vector<std::optional<ChipUniqueId>> seen;
        std::vector<long> changesBefore;
        // An empty string lets the run go on; a text refuses it. The count of changes is taken
        // inside the hook, since afterwards it could not show what came first.
        rig.runner->setBeforeChipChange([&](const std::optional<ChipUniqueId>& uid) {
            seen.push_back(uid);
            changesBefore.push_back(changes(rig.target.callNames()));
            return std::string();
        });
        ASSERT_EQ(rig.run(TargetDownload), Success);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], std::optional<ChipUniqueId>(rig.target.uid));
        EXPECT_EQ(changesBefore[0], 0);
        EXPECT_GT(changes(rig.target.callNames()), 0);
        // A Program on the open connection asks again; Verify and Read Data change nothing.
        rig.runner->setBeforeChipChange([&](const std::optional<ChipUniqueId>& uid) {
            seen.push_back(uid);
            return std::string();
        });
        // Connect is accepted because the Download closed its connection; on an open one it would
        // answer AlreadyOpen and this assertion would fail.
        ASSERT_EQ(rig.run(TargetConnect), Success);
        ASSERT_EQ(rig.run(TargetVerify), Success);
        ASSERT_EQ(rig.run(TargetReadData), Success);
        // Still the one entry from the Download: connecting, verifying and reading data did not
        // ask.
        EXPECT_EQ(seen.size(), 1u);
        ASSERT_EQ(rig.run(TargetProgram), Success);
        EXPECT_EQ(seen.size(), 2u);
    }
    {
        EngineRig rig;
        rig.markPages(2, {0});
        rig.runner->setBeforeChipChange([](const std::optional<ChipUniqueId>&) {
            return std::string("no serial number can be had");
        });
        // The hook's text becomes a log line, the run ends with Failure, and the connection made
        // for it is closed again.
        EXPECT_EQ(rig.run(TargetDownload), Failure);
        EXPECT_THAT(rig.lastRunLines(), ::testing::Contains("no serial number can be had"));
        EXPECT_EQ(changes(rig.target.callNames()), 0);
        EXPECT_FALSE(rig.runner->connected());
    }
    {
        EngineRig rig;
        rig.loadImage(0x08010000, std::vector<std::uint8_t>(16, 0x11));  // beyond the flash
        int calls = 0;
        rig.runner->setBeforeChipChange([&calls](const std::optional<ChipUniqueId>&) {
            ++calls;
            return std::string();
        });
        EXPECT_EQ(rig.run(TargetDownload), IapOutOfBounds);
        // Moves the image into the flash so that the failing Init, not the image's address, is
        // what stops the second attempt.
        rig.loadImage(0x08000000, std::vector<std::uint8_t>(16, 0x11));
        rig.target.initResult = UsbOpenFailed;
        EXPECT_NE(rig.run(TargetDownload), Success);
        // Checked once for both failed downloads, so the counter must still be at its starting
        // value.
        EXPECT_EQ(calls, 0);
    }
}

TEST(Runner, ADeviceChangeDisconnectWhileIdleClosesAtOnce) {
    EngineRig rig;
    ASSERT_EQ(rig.run(TargetConnect), Success);
    EXPECT_EQ(rig.runner->DisconnectForDeviceChange(), DisconnectOutcome::Closed);
    EXPECT_FALSE(rig.runner->connected());
    EXPECT_EQ(rig.target.callNames().back(), "Uninit");
    // A second request with nothing open also answers Closed but makes no driver call: connect's
    // four and one Uninit give the 5 below.
    EXPECT_EQ(rig.runner->DisconnectForDeviceChange(), DisconnectOutcome::Closed);
    EXPECT_EQ(rig.target.callCount(), 5u);  // nothing more to close
}

TEST(Runner, ACommandFromTheCompletionHandlerIsRefusedAndOneAfterItRuns) {
    EngineRig rig;
    // Atomic because the completion handler may run on another thread than the test; -1 remains if
    // it does not run.
    std::atomic<int> fromHandler{-1};
    rig.host.onDone = [&](ResultCode) {
        fromHandler =
            static_cast<int>(rig.runner->StartOperation(TargetErasePages, rig.host.settings()));
    };
    ASSERT_EQ(rig.run(TargetErasePages), Success);
    // The runner still counts as busy while the completion is being delivered, so a follow-up
    // command has to wait until the handler has returned.
    EXPECT_EQ(fromHandler.load(), static_cast<int>(StartResult::Busy));
    rig.host.onDone = nullptr;
    EXPECT_EQ(rig.run(TargetErasePages), Success);
}

TEST(Runner, SettingsAreTakenWhenTheRunStartsAndChangesWaitForTheNextConnection) {
    EngineRig rig;
    rig.host.setSettings({1, 0, 2000000, 0, 115200});
    test::Gate gate{kRunLimit};
    rig.target.onCall = [&gate](const DriverCall& call) {
        if (call.name == "Init") gate.hold();
    };
    ASSERT_EQ(rig.runner->StartOperation(TargetConnect, rig.host.settings()), StartResult::Started);
    ASSERT_TRUE(gate.waitEntered());
    // The window's settings change while the worker is held in Init, after the run took its own
    // copy.
    rig.host.setSettings({0, 0, 5000, 4, 57600});
    gate.open();
    ASSERT_TRUE(rig.runner->waitUntilIdle(kRunLimit));
    EXPECT_EQ(rig.target.calls().front().length, 2000000u);
    EXPECT_EQ(rig.record().get(field::swdClock), 2000000u);

    // The open connection keeps the settings it was made with; the new ones take effect with
    // the next connection.
    rig.target.onCall = nullptr;
    // The disconnect is started with the new settings, yet the record keeps the values of the
    // connection being closed.
    ASSERT_EQ(rig.run(TargetDisconnect), Success);
    EXPECT_EQ(rig.record().get(field::linkMode), 1);
    EXPECT_EQ(rig.record().get(field::swdClock), 2000000u);
    ASSERT_EQ(rig.run(TargetConnect), Success);
    // The new connection brings the whole set into the record: link 0, clock 5000 and baud rate
    // 57600.
    EXPECT_EQ(rig.record().get(field::linkMode), 0);
    EXPECT_EQ(rig.record().get(field::swdClock), 5000u);
    EXPECT_EQ(rig.record().get(field::baudRate), 57600u);
}

TEST(Runner, ARecordOutsideItsLimitsIsRefusedBeforeAnyDriverCall) {
    const struct {
        const char* name;
        // Breaks one rule of an otherwise valid record; start is the beginning of the log line
        // expected for it.
        std::function<void(RecordView)> spoil;
        const char* start;
    } cases[] = {
        {"page size 0", [](RecordView r) { r.set(field::pageSize, 0); }, "The page size is 0."},
        {"image too large", [](RecordView r) { r.set(field::imageSize, 0x200001); },
         "The image size"},
        {"walk beyond the read-back buffer",
         [](RecordView r) {
             // Two pages of 1 MB. The size alone is accepted, but pages are visited in whole
             // page-map bytes of eight, so the walk would reach 8 MB.
             r.set(field::pageSize, 0x100000);
             r.set(field::imageSize, 0x200000);
         },
         "The pages of the image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (OperationId operation : {TargetDownload, DeviceUpdateFile}) {
            EngineRig rig;
            rig.loadImage(0x08000000, std::vector<std::uint8_t>(16, 0x5A));
            // Spoiled after loading: with no image the start would be refused as NoImage, and the
            // limits would not be checked at all.
            c.spoil(rig.record());
            EXPECT_EQ(rig.run(operation), Failure);
            const std::vector<std::string> lines = rig.host.lines();
            // Start, the broken rule, the message for Failure, the error line and the finish line.
            ASSERT_EQ(lines.size(), 5u);
            EXPECT_THAT(lines[1], StartsWith(c.start));
            EXPECT_EQ(lines[2], "An error has occurred");
            EXPECT_EQ(rig.target.callCount(), 0u);
        }
    }
}

TEST(Runner, DestroyingTheRunnerWaitsForTheRunToEnd) {
    auto rig = std::make_unique<EngineRig>();
    std::atomic<bool> released{false};
    rig->target.onCall = [&released](const DriverCall&) {
        // Slows down the driver calls, so the run is still in progress when the runner is
        // destroyed below.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
    };
    ASSERT_EQ(rig->runner->StartOperation(TargetConnect, rig->host.settings()),
              StartResult::Started);
    rig->runner.reset();
    // The flag proves that a driver call got through; the one recorded result proves that the run
    // was completed, not abandoned.
    EXPECT_TRUE(released);
    EXPECT_EQ(rig->host.results().size(), 1u);
}

}  // namespace
}  // namespace kelm::testing
