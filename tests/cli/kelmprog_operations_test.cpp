// kelmprog OPERATION …, list and the simulated hardware, run as a user runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "project/kelm_programmer_doc.h"
#include "project/option_bytes.h"
#include "tests/support/run_program.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

using ::testing::HasSubstr;

// Starts kelmprog with chains of operations, mostly on simulated hardware, and compares the log on
// stdout, the messages on stderr and the exit status. Status 1 stands for an operation that ran
// and failed, status 2 for a command line, input file or output that was refused. A simulated chip
// starts out erased in each run unless --sim-state names a file that carries it over; several
// tests write in one run and check in the next. Times are replaced before logs are compared
// exactly. Tests that expect no probe or no serial port rely on the machine having none attached.
const std::string kBlinky = std::string(KELM_SOURCE_DIR) + "/examples/blinky.hex";

// A line break at the end does not produce an empty last line: "a\nb\n" gives two lines, so the
// result can be counted directly.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The log with the times taken out ("at 12:34:56" becomes "at T").
std::string withoutTimes(const std::string& text) {
    // A time is replaced only right after "at " and only in the form of three pairs of digits.
    // Addresses in messages such as "mismatch at: 08000000H" stay as they are and can still be
    // compared.
    return std::regex_replace(text, std::regex("at [0-9]{2}:[0-9]{2}:[0-9]{2}"), "at T");
}

class KelmprogOperations : public ::testing::Test {
protected:
    // The process works in the temporary folder, so a bare name such as "blank.bin" in the
    // arguments is the same file as file("blank.bin") in the test.
    test::ProgramRun run(const std::vector<std::string>& arguments) {
        return test::runProgram(KELMPROG_PATH, arguments, dir.path().string());
    }
    std::string file(const std::string& name) const { return dir.file(name); }

    test::TempDir dir;
};

TEST_F(KelmprogOperations, SimulatedDownloadOfTheExampleLogsExactlyTheEngineLines) {
    const test::ProgramRun r = run({"--simulate", "--file", kBlinky, "download"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar: stderr is not a terminal
    // Comparing the complete log fixes the order of the steps: the file is reported before the
    // connection, and erasing, programming and verifying come before the application is started.
    // The rows of hexadecimal bytes end with a space that is part of the expected text.
    EXPECT_EQ(withoutTimes(r.out), "Path of file opened : " + kBlinky +
                                       ", Size: 0x00000080\n"
                                       "Checksum value is 0x0000189C\n"
                                       "CRC16 value is 0x0000DE2C\n"
                                       "Start TargetDownload at T\n"
                                       "Getting option bytes successfully!\n"
                                       "AA BE 55 01 1F 00 E0 FF FF FF FF FF FF FF 00 00 \n"
                                       "Getting UID successfully!\n"
                                       "4B 45 4C 4D 21 0A 51 38 00 12 34 56 \n"
                                       "EraseChip Done.\n"
                                       "Programming Done.\n"
                                       "Verify OK.\n"
                                       "Application running ...\n"
                                       "TargetDownload finished at T\n");
}

TEST_F(KelmprogOperations, WithoutAProbeTheOperationFailsWithStatusOne) {
    // Without --simulate the program looks for a real probe, so the test holds on a machine that
    // has none plugged in. The firmware is loaded and reported before the search, which is why its
    // lines lead the log even though the download fails.
    const test::ProgramRun r = run({"--file", kBlinky, "download"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(withoutTimes(r.out),
              "Path of file opened : " + kBlinky +
                  ", Size: 0x00000080\n"
                  "Checksum value is 0x0000189C\n"
                  "CRC16 value is 0x0000DE2C\n"
                  "Start TargetDownload at T\nGet USB device list failed.\n"
                  "No probe found (USB 0d28:0204); is it plugged in?\n"
                  "Error: TargetDownload failed.\nTargetDownload finished at T\n");
}

// The log keeps the engine's own line and says on the next one why the port could not be opened.
TEST_F(KelmprogOperations, APortThatCannotBeOpenedIsExplainedInTheLog) {
    // The high number makes it unlikely that such an adapter exists. The name has the form of a
    // serial port and passes the check of the arguments, so the failure comes from opening it and
    // gives status 1 instead of 2.
    const test::ProgramRun r = run({"--link", "isp", "--port", "/dev/ttyUSB57", "connect"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(withoutTimes(r.out),
              "Start TargetConnect at T\nOpen COM failed.\n"
              "Cannot open /dev/ttyUSB57: no such device (the adapter is unplugged, or the name "
              "is wrong).\n"
              "Error: TargetConnect failed.\nTargetConnect finished at T\n");
}

TEST_F(KelmprogOperations, OperationsShareOneConnectionAndTheFirstFailureEndsTheChain) {
    // The first verify meets an erased chip on purpose. Flash reads FF where the image begins with
    // 00, so it fails at the first address, and the program and second verify behind it must not
    // run.
    const test::ProgramRun r =
        run({"--simulate", "--file", kBlinky, "connect", "verify", "program", "verify"});
    EXPECT_EQ(r.exitStatus, 1);
    const std::string out = withoutTimes(r.out);
    EXPECT_THAT(out, HasSubstr("Start TargetConnect at T"));
    EXPECT_THAT(out, HasSubstr("Contents mismatch at: 08000000H (Flash=FFH Requitred=00H) !\n"
                               "An internal error has occurred\n"
                               "Error: TargetVerify failed.\n"));
    EXPECT_EQ(out.find("TargetProgram"), std::string::npos);  // never started
}

TEST_F(KelmprogOperations, SimStateCarriesTheChipFromOneRunToTheNext) {
    const std::string state = file("chip.state");
    // This run has to succeed before anything else makes sense: the later runs have no chip
    // contents but those it saves.
    ASSERT_EQ(run({"--simulate", "--sim-state", state, "--file", kBlinky, "download"}).exitStatus,
              0);
    ASSERT_TRUE(std::filesystem::exists(state));
    const test::ProgramRun again =
        run({"--simulate", "--sim-state", state, "--file", kBlinky, "connect", "verify"});
    EXPECT_EQ(again.exitStatus, 0) << again.out;
    EXPECT_THAT(again.out, HasSubstr("Verify OK."));

    const std::string image = file("flash.bin");
    // No --file is given here, so what is read can come from nowhere but the state file.
    const test::ProgramRun read =
        run({"--simulate", "--sim-state", state, "connect", "read", "-o", image});
    EXPECT_EQ(read.exitStatus, 0) << read.err;
    std::ifstream in(image, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // A read covers the whole 64 KB flash, not just the 0x80 bytes that were programmed.
    ASSERT_EQ(bytes.size(), 0x10000u);
    // char may be signed, in which case FF would compare as -1; the cast brings the bytes back to
    // 0 to 255. The stack pointer is stored with its lowest byte first, so 20002000 appears as 00
    // 20 00 20.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x00);  // initial stack pointer 20002000
    EXPECT_EQ(static_cast<unsigned char>(bytes[3]), 0x20);
    // 0x80 is the first byte behind the image and still reads as erased.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0x80]), 0xFF);
}

TEST_F(KelmprogOperations, AnUnwritableReadOutputIsNamedAndTheChipStateIsStillKept) {
    const std::string state = file("chip.state");
    // The folder is never created, so opening the output fails although the read from the chip
    // works.
    const std::string output = file("missing-folder/flash.bin");
    const test::ProgramRun r = run({"--simulate", "--sim-state", state, "--file", kBlinky,
                                    "connect", "program", "read", "-o", output, "verify"});
    // An output that cannot be written gives status 2, unlike a failed operation, which gives 1.
    EXPECT_EQ(r.exitStatus, 2) << r.out;
    EXPECT_THAT(r.err, HasSubstr(output));
    EXPECT_THAT(r.out, HasSubstr("Programming Done.\n"));
    EXPECT_EQ(r.out.find("TargetVerify"), std::string::npos);  // the chain ended at the read

    // What the log reported as programmed is what the next run finds on the chip.
    const test::ProgramRun again =
        run({"--simulate", "--sim-state", state, "--file", kBlinky, "connect", "verify"});
    EXPECT_EQ(again.exitStatus, 0) << again.out;
}

TEST_F(KelmprogOperations, TheSerialLinkWorksOnTheSimulatedBootloader) {
    // --simulate supplies the bootloader, so --link isp needs no --port here. The operations are
    // given one by one and share the connection opened by the first.
    const test::ProgramRun r = run({"--simulate", "--link", "isp", "--file", kBlinky, "connect",
                                    "erase-sectors", "program", "verify", "run"});
    EXPECT_EQ(r.exitStatus, 0) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("EraseSector Done.\n"));
    EXPECT_THAT(r.out, HasSubstr("Verify OK.\n"));
    EXPECT_THAT(r.out, HasSubstr("Application running ...\n"));
}

TEST_F(KelmprogOperations, TraceShowsEveryPacketAndFrame) {
    const test::ProgramRun usb = run({"--simulate", "--trace", "connect"});
    ASSERT_EQ(usb.exitStatus, 0) << usb.err;
    const std::vector<std::string> packets = linesOf(usb.err);
    // Four exchanges of two packets each make eight. The exact count also shows that nothing but
    // the trace was written to stderr.
    ASSERT_EQ(packets.size(), 8u);  // connect and three reads, each out and in
    // A packet is shown at its full 64 bytes, including the unused rest, so a shortened line does
    // not match.
    const std::regex packet("(OUT|IN)( [0-9A-F]{2}){64}");
    for (const std::string& line : packets) EXPECT_TRUE(std::regex_match(line, packet)) << line;
    // Twenty characters end in the middle of the sixth byte: five bytes are fixed completely, and
    // of the next just its first digit, 4.
    EXPECT_EQ(packets[0].substr(0, 20), "OUT 90 01 01 00 0F 4");

    const test::ProgramRun serial = run({"--simulate", "--link", "isp", "--trace", "connect"});
    ASSERT_EQ(serial.exitStatus, 0) << serial.err;
    const std::vector<std::string> frames = linesOf(serial.err);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], "OUT 7F");
    EXPECT_EQ(frames[1], "IN 79");
    // Serial frames vary in length, down to a single byte as in the first two lines, so one or
    // more bytes are accepted.
    const std::regex frame("(OUT|IN)( [0-9A-F]{2})+");
    for (const std::string& line : frames) EXPECT_TRUE(std::regex_match(line, frame)) << line;
}

TEST_F(KelmprogOperations, UpdateFileFillsTheSimulatedStore) {
    // The whole sequence is expected in one piece, so connecting, erasing, programming, verifying
    // and disconnecting must follow one another with no other line between them.
    const test::ProgramRun r = run({"--simulate", "--file", kBlinky, "update-file"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(withoutTimes(r.out),
                HasSubstr("Start DeviceUpdateFile at T\nConnect Success.\nEraseChip Done.\n"
                          "Programming Done.\nVerify OK.\nDisconnect Success.\n"));
}

// Option bytes that turn a protection on are programmed only with --yes; the refusal names
// what would be protected, and nothing reaches the chip.
TEST_F(KelmprogOperations, ProtectingOptionBytesNeedYes) {
    CKelmProgrammerDoc project;
    ASSERT_TRUE(project.OnOpenDocument(kBlinky).done());
    // The block works on the option bytes inside the project's record. Nothing is copied back, and
    // the save below picks up both changes.
    OptionByteBlock block(project.record().optionBytes());
    block.choose(OptionField::Rdp, 1);
    // Sector 0 spans 4 KB, which is the range 0x08000000-0x08000FFF that the refusal has to spell
    // out.
    block.setSectorProtected(0, true);
    ASSERT_TRUE(project.saveProjectFile(file("protect.kmf")).done());

    // The two command lines differ in --yes alone, so the different outcome can be put down to it.
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* says;  // on stderr
    } cases[] = {
        {{"--simulate", "--file", "protect.kmf", "connect", "option-bytes"}, 2,
         "'option-bytes' programs option bytes that turn on read protection (RDP "
         "level 1) and write protection of sector 0 (0x08000000-0x08000FFF). Give --yes to "
         "program them."},
        {{"--simulate", "--file", "protect.kmf", "--yes", "connect", "option-bytes"}, 0, ""},
    };
    for (const auto& c : cases) {
        const test::ProgramRun r = run(c.arguments);
        SCOPED_TRACE(c.says);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        // In the accepted case the expected text is empty and matches whatever stderr holds; there
        // the status and the log decide.
        EXPECT_THAT(r.err, HasSubstr(c.says));
        // Both sides are truth values: the log has no "Start " exactly when the status is not 0.
        // This covers the refused run, which must not begin, and the accepted one, which must.
        EXPECT_EQ(r.out.find("Start ") == std::string::npos, c.status != 0);
    }
}

TEST_F(KelmprogOperations, BadUsageAndUnreadableFilesEndWithStatusTwo) {
    // The cases cover operations in an impossible order, options without the one they depend on,
    // values out of range, missing or blank firmware, unsuitable state files and operations mixed
    // with file commands. The words are those that tell the user what to change, so rewording a
    // message means changing them here.
    const struct {
        std::vector<std::string> arguments;
        const char* words;
    } cases[] = {
        {{"program"}, "'program' needs an open connection"},
        {{"--simulate", "download", "verify"}, "the 'download' before it closes the connection"},
        {{"connect", "connect"}, "already open"},
        {{"--sim-state", "x.state", "connect"}, "--sim-state works only together with --simulate"},
        {{"-o", "x.bin", "connect"}, "'read'"},
        {{"--link", "isp", "connect"}, "--port"},
        {{"--port", "COMX", "connect"}, "'COMX' is not a serial port"},
        {{"--clock", "3MHz", "connect"}, "3MHz"},
        {{"--baud", "300", "connect"}, "300"},
        {{"flash"}, "flash"},
        {{"--file", "missing.hex", "--simulate", "download"}, "missing.hex"},
        {{"--simulate"}, "no operation given"},
        // Without an image these would erase, program or compare nothing and report success.
        {{"--simulate", "download"}, "'download' needs the firmware: --file FILE"},
        {{"--simulate", "connect", "program"}, "'program' needs the firmware: --file FILE"},
        {{"--simulate", "update-file"}, "'update-file' needs the firmware: --file FILE"},
        {{"--simulate", "--file", "blank.bin", "update-file"},
         "'update-file' has no image to work with: blank.bin holds no data"},
        {{"--simulate", "--file", "blank.bin", "connect", "verify"},
         "'verify' has no image to work with: blank.bin holds no data"},
        {{"--simulate", "--file", "blank.bin", "connect", "erase-sectors"},
         "'erase-sectors' has no image to work with"},
        // A state file is a regular file.
        {{"--simulate", "--sim-state", ".", "connect"}, "is a folder"},
        {{"--simulate", "--sim-state", "/dev/zero", "connect"}, "is a device"},
        // Refused before the command writes anything.
        {{"--simulate", "--file", kBlinky, "download", "convert", kBlinky, "out.kmf"},
         "cannot be combined"},
        {{"--simulate", "--file", kBlinky, "download", "info", kBlinky}, "cannot be combined"},
    };
    // A file of 256 bytes can be opened, but FF is what erased flash holds, so it counts as no
    // data. This separates a blank image from a missing or empty file.
    test::writeBytes(file("blank.bin"), std::vector<std::uint8_t>(256, 0xFF));
    for (const auto& c : cases) {
        const test::ProgramRun r = run(c.arguments);
        SCOPED_TRACE(c.words);
        EXPECT_EQ(r.exitStatus, 2) << r.out;
        EXPECT_THAT(r.err, HasSubstr(c.words));
        // Status 2 must be decided before the first operation begins. A "Start " line would mean
        // that a chip might already have been changed.
        EXPECT_EQ(r.out.find("Start "), std::string::npos);  // nothing ran
    }
    EXPECT_FALSE(std::filesystem::exists(file("out.kmf")));
}

TEST_F(KelmprogOperations, OptionsThatAreNotUsedAreWarnedAbout) {
    const struct {
        std::vector<std::string> arguments;
        const char* warning;
    } cases[] = {
        {{"--simulate", "--link", "isp", "--port", "COM5", "connect"},
         "kelmprog: warning: --port is not used: --simulate serves the simulated bootloader"},
        {{"--simulate", "--baud", "57600", "connect"}, "kelmprog: warning: --baud is not used"},
        {{"--simulate", "--file", kBlinky, "--address", "08004000", "connect"},
         "kelmprog: warning: --address is not used: only a .bin file is placed at an address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        const test::ProgramRun r = run(c.arguments);
        // A warning, not a refusal: the operations run (a busy machine may fail a serial one).
        EXPECT_THAT(r.out, HasSubstr("Start TargetConnect")) << r.err;
        // The exit status is left unchecked, and the operation's start line above is what shows
        // that the option was ignored rather than refused.
        EXPECT_THAT(r.err, HasSubstr(c.warning));
    }
}

// The log keeps the engine's own line; the next one says what is missing.
TEST_F(KelmprogOperations, AMissingProbeIsNamedInTheLog) {
    // Probes are numbered from 0, so with a single simulated probe the number 3 does not exist.
    // The first case searches real hardware and needs a machine without a probe.
    const struct {
        std::vector<std::string> arguments;
        const char* lines;
    } cases[] = {
        {{"connect"},
         "Get USB device list failed.\nNo probe found (USB 0d28:0204); is it plugged in?\n"},
        {{"--simulate", "--probe", "3", "connect"},
         "Open USB failed.\nProbe 3 was asked for, but 1 probe is attached (numbered from 0).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const test::ProgramRun r = run(c.arguments);
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        // The error line is joined to the expected lines, so the explanation must stand directly
        // before it.
        EXPECT_THAT(r.out, HasSubstr(std::string(c.lines) + "Error: TargetConnect failed.\n"));
    }
}

// Two runs at the same time on one state file follow one another: each finds the other's
// flash, and none of it is lost.
TEST_F(KelmprogOperations, ParallelRunsOnOneStateFileKeepEachOthersFlash) {
    const std::string state = file("chip.state");
    // The images start 0x8000 bytes apart, which is eight sectors of 4 KB. Erasing the sectors of
    // one cannot touch the other, so a missing image at the end would come from a state
    // overwritten by the other run.
    test::writeBytes(file("low.bin"), std::vector<std::uint8_t>(256, 0x11));
    test::writeBytes(file("high.bin"), std::vector<std::uint8_t>(256, 0x22));
    auto programAt = [&](const std::string& image, const std::string& address) {
        // std::launch::async starts a thread at once; a deferred call would wait for get() and the
        // runs would never overlap. The strings are captured by value because the arguments of
        // programAt are temporaries, gone before the thread has finished with them.
        return std::async(std::launch::async, [this, state, image, address] {
            return run({"--simulate", "--sim-state", state, "--file", image, "--address", address,
                        "connect", "erase-sectors", "program", "verify"});
        });
    };
    auto low = programAt("low.bin", "08000000");
    auto high = programAt("high.bin", "08008000");
    // Both runs were started before the first get(), so waiting for one does not hold back the
    // other. Whichever takes the state file first, the result must be the same.
    const test::ProgramRun lowRun = low.get();
    const test::ProgramRun highRun = high.get();
    EXPECT_EQ(lowRun.exitStatus, 0) << lowRun.err << lowRun.out;
    EXPECT_EQ(highRun.exitStatus, 0) << highRun.err << highRun.out;

    const test::ProgramRun read =
        run({"--simulate", "--sim-state", state, "connect", "read", "-o", "flash.bin"});
    ASSERT_EQ(read.exitStatus, 0) << read.err;
    const std::vector<std::uint8_t> flash = test::readBytes(file("flash.bin"));
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(flash[0x0000], 0x11);
    EXPECT_EQ(flash[0x8000], 0x22);
}

// Standard output is written as it is, here into a pipe: the log lines and the 64 KB read.
TEST_F(KelmprogOperations, ReadIntoStandardOutputWorksInAPipe) {
    // The exit status of a pipeline is that of its last command, here wc. The program's own status
    // is therefore written to stderr from inside the braces, where it does not add to the counted
    // bytes.
    const test::ProgramRun r = test::runProgram(
        "/bin/sh",
        {"-c", "{ \"$0\" --simulate connect read -o /dev/stdout; echo \"status $?\" >&2; } | wc -c",
         KELMPROG_PATH},
        dir.path().string());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "status 0\n");
    // The flash alone is 0x10000 bytes, and the log lines go to the same stream, so the count has
    // to be larger. An equal count would mean that the log was lost.
    EXPECT_GT(std::stoul(r.out), 0x10000ul);
}

// An operation that failed decides the status even when the state cannot be saved after it.
TEST_F(KelmprogOperations, AFailedOperationAndAFailedStateSaveGiveStatusOneAndBothReasons) {
    // An ordinary user may use the state file but create nothing beside it (root, which may
    // create files anywhere, runs the program as such a user).
    const std::string state = file("chip.state");
    // Creates the state file and the .lock file beside it while the folder is still writable; the
    // restricted run cannot create them itself.
    ASSERT_EQ(run({"--simulate", "--sim-state", state, "connect"}).exitStatus, 0);
    std::filesystem::permissions(state, std::filesystem::perms::all);
    std::filesystem::permissions(state + ".lock", std::filesystem::perms::all);
    // Without write permission nobody but root can create a file in the folder. The execute bits
    // still let other users reach a file whose name they know, so the state can be loaded and the
    // failure is confined to saving it.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_exec);
    // The user may not be able to read the checkout: it runs copies of the program and image.
    test::ReadableCopies copies;
    const std::string program = copies.add(KELMPROG_PATH);
    const std::string image = copies.add(kBlinky);
    // An empty path stands for a copy that could not be made, and there would be nothing to run.
    ASSERT_FALSE(program.empty() || image.empty());
    const test::ProgramRun r = test::runAsOrdinaryUser(
        program, {"--simulate", "--sim-state", state, "--file", image, "connect", "verify"},
        dir.path().string());
    // Write permission is given back before the checks, so that the folder can be cleaned up
    // whatever they find.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    // The verify fails because the saved chip is blank. Its status 1 wins over the 2 of a failed
    // write, but both reasons must reach stderr.
    EXPECT_EQ(r.exitStatus, 1) << r.err << r.out;
    EXPECT_THAT(r.err, HasSubstr("kelmprog: TargetVerify failed: An internal error has occurred"));
    EXPECT_THAT(r.err, HasSubstr("kelmprog: Simulator state file " + state + ": cannot be written"));
}

TEST_F(KelmprogOperations, ListShowsProbesAndSerialPorts) {
    const test::ProgramRun real = run({"list"});
    EXPECT_EQ(real.exitStatus, 0) << real.err;
    // The expected text stops at the heading of the serial ports, since the ports themselves
    // depend on the machine.
    EXPECT_THAT(real.out, HasSubstr("Probes (USB 0d28:0204):\n  none\nSerial ports:\n"));

    const test::ProgramRun simulated = run({"--simulate", "list"});
    EXPECT_EQ(simulated.exitStatus, 0) << simulated.err;
    EXPECT_THAT(simulated.out, HasSubstr("  USB-0  (simulated)\n"));
}

}  // namespace
}  // namespace kelm
