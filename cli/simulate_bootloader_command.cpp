/*
 * Adds the simulate-bootloader subcommand to the command line and runs it. The option callbacks
 * fill one shared options object while the line is parsed, and the subcommand's callback then
 * hands it to serve(). That function takes and loads the state file if one is named, starts the
 * bootloader on the simulated chip, waits until a stop is asked for or serving ends, and saves the
 * chip again. A failure on the way is printed to standard error and leaves as CommandFailed.
 */
#include "cli/simulate_bootloader_command.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "common/hex_text.h"
#include "engine/station_names.h"
#include "platform/com_port_names.h"
#include "platform/console_signals.h"
#include "sim/sim_state.h"
#include "sim/simulated_bootloader.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_store.h"

namespace kelm::cli {
namespace {

// The chip ID stays apart from the bootloader's own settings: while it is empty, serve() keeps the
// default they come with. An empty stateFile means that nothing is loaded or saved.
struct SimulateBootloaderOptions {
    SimulatedBootloaderOptions bootloader;
    std::optional<std::uint32_t> chipId;
    std::string stateFile;
};

// Reads a whole decimal number.
std::optional<std::uint32_t> parseDecimal(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end must be the end of the
    // text: "43x" is refused there, "-1" because the type is unsigned, and 4294967296 because it
    // does not fit 32 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "COMMAND:OFFSET" or "COMMAND:OFFSET:MASK" (mask in hexadecimal, default FF).
std::optional<SimulatedBootloaderOptions::WrongByte> parseWrongByte(const std::string& text) {
    const std::size_t first = text.find(':');
    if (first == std::string::npos) return std::nullopt;
    const std::size_t second = text.find(':', first + 1);
    const std::optional<std::uint32_t> command = parseDecimal(text.substr(0, first));
    // For "3:10:0F" the colons are at 1 and 4, so the offset is the 4 - 1 - 1 = 2 characters from
    // position 2, "10". Without a second colon it is the rest of the text.
    const std::optional<std::uint32_t> offset = parseDecimal(text.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    if (!command || !offset) return std::nullopt;
    SimulatedBootloaderOptions::WrongByte wrong{*command, *offset, 0xFF};
    if (second != std::string::npos) {
        const std::string maskText = text.substr(second + 1);
        unsigned mask = 0;
        const auto [end, error] =
            std::from_chars(maskText.data(), maskText.data() + maskText.size(), mask, 16);
        // A mask of 0 is refused because XOR with it would change nothing. A 0x prefix is refused
        // too, since from_chars reads the 0 and stops at the x, and so is an empty mask, as in
        // "3:10:".
        if (maskText.empty() || error != std::errc() || end != maskText.data() + maskText.size() ||
            mask == 0 || mask > 0xFF) {
            return std::nullopt;
        }
        wrong.xorMask = static_cast<std::uint8_t>(mask);
    }
    return wrong;
}

// Blocks until the session is over. The chip and store are declared before the bootloader, so they
// are destroyed after it, and the state file stays taken until this function returns, which covers
// the load and both saves.
void serve(const SimulateBootloaderOptions& options) {
    SimulatedChip chip;
    SimulatedStore store;
    std::string error;
    SimStateUse stateUse;
    // The bootloader serves probe 0's chip; the file's other probes are kept as they are.
    const SimStateProbe served[] = {{&chip, &store}};
    // Filled by the load and handed back unchanged at each save; without it, saving would lose the
    // probes that are not served here.
    std::string otherProbes;
    // Saved once before serving as well, so that a file that cannot be written is reported
    // now and not only after a whole session.
    if (!options.stateFile.empty() &&
        (!stateUse.acquire(options.stateFile, kSimStateWaitLimit, error,
                           [&options] { reportStateWait(options.stateFile); }) ||
         !loadSimState(options.stateFile, served, otherProbes, error) ||
         !saveSimState(options.stateFile, served, otherProbes, error))) {
        // The steps above run in order and stop at the first that fails, so the file is neither
        // read nor written unless it was acquired, and `error` holds that step's reason.
        std::cerr << "kelmprog: " << error << "\n";
        throw CommandFailed();
    }
    SimulatedBootloaderOptions settings = options.bootloader;
    // The cast loses nothing: the check on --chip-id lets through no value above 0xFFFF.
    if (options.chipId) settings.chipId = static_cast<std::uint16_t>(*options.chipId);
    settings.keepTraffic = false;  // it may serve for hours

    // Before the serving thread starts, which inherits it.
    const platform::StopRequestWait stopRequest;
    SimulatedBootloader bootloader(chip, settings);
    if (!bootloader.start()) {
        std::cerr << "kelmprog: cannot start the simulated bootloader: " << bootloader.lastError()
                  << "\n";
        throw CommandFailed();
    }
    // Another program finds the line by a COM number only when the number comes from its path
    // (a pseudo-terminal's); the named pipe that serves on Windows is opened by its path.
    const std::optional<std::uint32_t> com = parseComPortText(bootloader.devicePath());
    // The path stands alone on the first line so that a program can read it without taking a
    // sentence apart. The endl after the second line flushes both before the wait below; otherwise
    // a reader on a pipe could be left waiting for them.
    std::cout << bootloader.devicePath() << "\n"
              << "Simulated KM64A210Q3R8 serial bootloader on "
              << (com ? comPortName(*com) + " (" + bootloader.devicePath() + ")"
                      : bootloader.devicePath() + " (no COM number; open it by this path)")
              << "; press Ctrl+C to stop." << std::endl;

    // Each turn waits for a stop request with a limit of 200, then looks at serving() again, so
    // the loop also ends when the bootloader stops by itself. Both ways go on to the same stop and
    // save.
    bool stopAsked = false;
    while (!stopAsked && bootloader.serving()) stopAsked = stopRequest.Wait(200);
    // Comes before the count is read and the chip saved, so that both describe the finished
    // session.
    bootloader.stop();

    std::cout << "Stopped after " << bootloader.commandCount() << " commands." << std::endl;
    if (!options.stateFile.empty() &&
        !saveSimState(options.stateFile, served, otherProbes, error)) {
        std::cerr << "kelmprog: " << error << "\n";
        throw CommandFailed();
    }
}

}  // namespace

void registerSimulateBootloaderCommand(CLI::App& app) {
    // Shared because parsing happens after this function has returned: the lambdas below hold
    // copies of the pointer, which also keep alive the fields that add_option and add_flag bind by
    // reference.
    auto options = std::make_shared<SimulateBootloaderOptions>();
    CLI::App* command = app.add_subcommand(
        "simulate-bootloader",
        "Serve a simulated chip's serial bootloader on a pseudo-terminal (a named pipe on "
        "Windows)");
    command->footer(
        "The first line printed is the device path of the pseudo-terminal (such as\n"
        "/dev/pts/3); open it as a serial port, by that path or by its COM number\n"
        "(/dev/pts/N is COM(301+N)). On Windows it is a named pipe (such as\n"
        "\\\\.\\pipe\\kelm-sim-1234-0), which --port takes by its path.\n"
        "The simulated KM64A210Q3R8 answers sync, Get, Get ID, Read, Write, Go and the\n"
        "erase commands until Ctrl+C (or SIGTERM) stops it.\n"
        "\n"
        "Faults for trying error handling: commands are counted from 1 in the order they\n"
        "arrive (a connection uses two: Get and Get ID); answer bytes from 0 (the command's\n"
        "own ACK); command 0 means the answers to sync bytes.\n"
        "\n"
        "Examples:\n"
        "  kelmprog simulate-bootloader\n"
        "  kelmprog simulate-bootloader --baud 115200 --state chip.state\n"
        "  kelmprog simulate-bootloader --nack-at 3 --erase-command 43");
    command
        ->add_option("--baud", options->bootloader.lineBaudRate,
                     "pace the answers as a line at this baud rate would (0: no pacing)")
        ->default_val(0);
    // Set through a function, as for --nack-at, so the setting keeps its initial state unless the
    // option is given.
    command->add_option_function<std::uint64_t>(
        "--silence-after",
        [options](std::uint64_t count) { options->bootloader.silenceAfterBytes = count; },
        "send nothing more after N bytes");
    command->add_option_function<std::uint32_t>(
        "--nack-at",
        [options](std::uint32_t number) { options->bootloader.nackAtCommand = number; },
        "answer command number N with a NACK");
    command
        ->add_option_function<std::string>(
            "--wrong-byte",
            [options](const std::string& text) {
                // An unreadable text leaves the setting empty, which is turned into a usage error
                // here instead of a session without the fault that was asked for.
                options->bootloader.wrongByte = parseWrongByte(text);
                if (!options->bootloader.wrongByte) {
                    throw CLI::ValidationError("--wrong-byte",
                                               "'" + text + "' is not COMMAND:OFFSET[:MASK]");
                }
            },
            "change byte OFFSET of the answer to command COMMAND (XOR with MASK, default FF)")
        ->type_name("COMMAND:OFFSET[:MASK]");
    command->add_flag("--synchronised", options->bootloader.startSynchronised,
                      "start as if synchronised already (the first sync gets a NACK)");
    command
        ->add_option_function<std::string>(
            "--erase-command",
            [options](const std::string& text) {
                // The text is compared as it stands, not parsed: 43 and 44 are hexadecimal with or
                // without 0x, so decimal 67 is refused although it equals 0x43. The value 0 stands
                // for listing no erase command.
                if (text == "44" || text == "0x44") {
                    options->bootloader.eraseCommand = 0x44;
                } else if (text == "43" || text == "0x43") {
                    options->bootloader.eraseCommand = 0x43;
                } else if (text == "none") {
                    options->bootloader.eraseCommand = 0;
                } else {
                    throw CLI::ValidationError("--erase-command",
                                               "'" + text + "' is not 43, 44 or none");
                }
            },
            "the erase command Get lists: 44 (default), 43, or none")
        ->type_name("43|44|none");
    addHexOption(*command, "--chip-id", options->chipId,
                 "the chip ID Get ID answers (default 0440)")
        ->check([](const std::string& text) {
            // Text that is no hexadecimal number at all is reported by the option itself.
            const std::optional<std::uint32_t> value = parseHex32(text);
            // An empty string tells CLI11 that the value is accepted, any other text is the error
            // shown. For example, 10440 is a valid 32-bit number but exceeds FFFF and is refused.
            return !value || *value <= 0xFFFF ? std::string() : "the chip ID has 16 bits";
        });
    command
        ->add_option("--state", options->stateFile,
                     "load the chip from FILE (when it exists) and save it there at the end; "
                     "the same file --simulate uses")
        ->type_name("FILE");
    // CLI11 calls this once the subcommand's options are parsed, so serve() sees them complete.
    command->callback([options] { serve(*options); });
}

}  // namespace kelm::cli
