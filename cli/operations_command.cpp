#include "cli/operations_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_engine_host.h"
#include "cli/command_line.h"
#include "cli/document_session.h"
#include "common/link_settings.h"
#include "common/operations.h"
#include "common/result_codes.h"
#include "drivers/serial/com_port_names.h"
#include "engine/default_drivers.h"
#include "engine/operation_runner.h"
#include "project/project_record.h"
#include "sim/simulated_hardware.h"

namespace kelm::cli {
namespace {

// An operation failed; its message is in the log.
constexpr int kExitOperationFailed = 1;

// A run that shows no sign of life for this long is given up (every driver exchange has its
// own, much shorter time limit, so this only guards against the unforeseen).
constexpr auto kSilenceLimit = std::chrono::seconds(120);

const std::map<std::string, OperationId>& operationNames() {
    static const std::map<std::string, OperationId> names = {
        {"connect", TargetConnect},
        {"disconnect", TargetDisconnect},
        {"download", TargetDownload},
        {"erase", TargetEraseFullChip},
        {"erase-sectors", TargetEraseSectors},
        {"program", TargetProgram},
        {"verify", TargetVerify},
        {"blank-check", TargetBlankCheck},
        {"read", TargetReadData},
        {"option-bytes", TargetProgramOptionBytes},
        {"run", TargetRunApp},
        {"update-file", DeviceUpdateFile},
    };
    return names;
}

const std::vector<std::string> kBaudRates = {"1200",   "2400",   "4800",   "9600",   "14400",
                                             "19200",  "38400",  "56000",  "57600",  "115200",
                                             "128000", "256000", "460800", "1000000"};

struct OperationsOptions {
    std::vector<std::string> operations;
    std::string link = "swd";
    std::uint32_t probe = 0;
    std::string clock = "1MHz";
    std::string port;
    std::string baud = "115200";
    std::string file;
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> password;
    bool simulate = false;
    std::string simState;
    bool trace = false;
    bool quiet = false;
    std::string readOutput;
    // The options given on the command line (not left at their defaults).
    std::set<std::string> given;
};

[[noreturn]] void refuse(const std::string& message) {
    std::cerr << "kelmprog: " << message << '\n';
    throw CommandFailed(kExitFailure);
}

// The menu enables a command only in some connection states; a chain that would choose a
// disabled command is refused before anything runs. The state after each operation is the
// one its success leaves (a failure ends the chain anyway).
void checkChain(const std::vector<std::string>& chain, const CKelmProgrammerDoc& document) {
    bool connected = false;
    std::string closedBy;
    for (const std::string& word : chain) {
        const OperationId operation = operationNames().at(word);
        if (!operationEnabled(operation, connected)) {
            if (operation == TargetConnect) {
                refuse("'connect' is given while a connection is already open");
            }
            refuse("'" + word + "' needs an open connection: put 'connect' before it" +
                   (closedBy.empty()
                        ? ""
                        : " (the '" + closedBy + "' before it closes the connection)"));
        }
        connected = connectedAfter(operation, document.projectBuffer());
        if (!connected) closedBy = word;
    }
}

bool usesSerialLink(const OperationsOptions& options) {
    for (const std::string& word : options.operations) {
        if (word != "update-file") return options.link == "isp";
    }
    return false;
}

bool uses(const OperationsOptions& options, const std::string& word) {
    return std::find(options.operations.begin(), options.operations.end(), word) !=
           options.operations.end();
}

// Download needs a firmware file, and the operations that work on the image need one that
// holds data; without them they would erase, program or compare nothing and report success.
void checkImageGiven(const OperationsOptions& options, const CKelmProgrammerDoc& document) {
    if (uses(options, "download") && options.file.empty()) {
        refuse("'download' needs the firmware: --file FILE");
    }
    const bool empty = document.record().get(field::imageSize) == 0;
    for (const char* word : {"program", "verify", "erase-sectors"}) {
        if (!uses(options, word) || !empty) continue;
        if (options.file.empty())
            refuse(std::string("'") + word + "' needs the firmware: --file FILE");
        refuse(std::string("'") + word + "' has no image to work with: " + options.file +
               " holds no data");
    }
}

// Options given that the chosen link and operations never look at.
void warnAboutUnusedOptions(const OperationsOptions& options) {
    const auto given = [&options](const char* name) { return options.given.count(name) > 0; };
    const bool serial = usesSerialLink(options);
    if (serial && options.simulate && given("--port")) {
        warnUnused("--port", "--simulate serves the simulated bootloader on a terminal of its own");
    }
    if (!serial) {
        for (const char* name : {"--port", "--baud"}) {
            if (given(name))
                warnUnused(name, "the operations use the USB probe, not a serial port");
        }
    }
    if (serial && !uses(options, "update-file")) {
        for (const char* name : {"--probe", "--clock"}) {
            if (given(name))
                warnUnused(name, "the operations use the serial port, not the USB probe");
        }
    }
}

// Runs one operation through the runner and waits for it; its result.
ResultCode runOne(OperationRunner& runner, CliEngineHost& host, OperationId operation) {
    const StartResult started = runner.StartOperation(operation);
    if (started != StartResult::Started) refuse(startResultText(started, operation));
    while (!runner.waitUntilIdle(std::chrono::seconds(1))) {
        if (host.quietFor() > kSilenceLimit) {
            std::cerr << "kelmprog: " << operationName(operation)
                      << " has shown no progress for 120 seconds; giving up\n";
            std::_Exit(kExitOperationFailed);
        }
    }
    return host.lastResult();
}

void runOperations(const OperationsOptions& options) {
    if (!options.readOutput.empty() && !uses(options, "read")) {
        refuse("-o FILE belongs to the 'read' operation, which is not given");
    }
    if (!options.simState.empty() && !options.simulate) {
        refuse("--sim-state works only together with --simulate");
    }

    ConnectionSettings settings;
    settings.link = options.link == "isp" ? LinkIsp : LinkSwd;
    settings.usbPort = static_cast<std::int32_t>(options.probe);
    settings.swdClock = static_cast<std::int32_t>(clockTextToHertz(options.clock));
    settings.baudRate = std::stoi(options.baud);
    if (!options.port.empty()) {
        const std::optional<std::uint32_t> port = parseComPortText(options.port);
        if (!port) {
            refuse("'" + options.port +
                   "' is not a serial port (COMn or a device path such as "
                   "/dev/ttyUSB0)");
        }
        settings.comPort = static_cast<std::int32_t>(*port);
    }

    DocumentSession session({options.address, options.password, MainTab::ProgramMemory});
    if (!options.file.empty()) session.open(options.file);
    CKelmProgrammerDoc& document = session.doc();
    checkChain(options.operations, document);
    checkImageGiven(options, document);
    warnAboutUnusedOptions(options);
    // A protected project's read-back is written only with its password: known before the
    // chip is touched.
    if (!options.readOutput.empty()) session.requirePassword();

    std::optional<SimulatedHardware> hardware;
    if (options.simulate) {
        hardware.emplace();
        std::string error;
        if (!options.simState.empty() && !hardware->load(options.simState, error, [&options] {
                reportStateWait(options.simState);
            })) {
            refuse(error);
        }
        if (usesSerialLink(options)) {
            const std::optional<std::uint32_t> port = hardware->startBootloader(0, error);
            if (!port) refuse("cannot start the simulated bootloader: " + error);
            settings.comPort = static_cast<std::int32_t>(*port);
        }
    } else if (usesSerialLink(options) && options.port.empty()) {
        refuse("--link isp needs the serial port: --port COMn or a device path");
    }

    const bool showProgress = !options.quiet && isatty(STDERR_FILENO) == 1;
    if (showProgress) endBarOnInterrupt();
    CliEngineHost host(settings, showProgress, std::cout, std::cerr);
    WireObserver observer;
    if (options.trace) {
        observer = [&host](WireDirection direction, std::span<const std::uint8_t> bytes) {
            host.traceWire(direction, bytes);
        };
    }

    int status = kExitSuccess;
    OperationId failed = TargetConnect;
    // A refusal after operations have run still keeps what they did to the simulated chip.
    std::exception_ptr refusal;
    {
        OperationRunner runner(document, host,
                               defaultDriverFactory(observer, [&host](const std::string& note) {
                                   host.driverNote(note);
                               }));
        try {
            for (const std::string& word : options.operations) {
                const OperationId operation = operationNames().at(word);
                if (runOne(runner, host, operation) != Success) {
                    status = kExitOperationFailed;
                    failed = operation;
                    break;
                }
                if (operation == TargetReadData && !options.readOutput.empty()) {
                    session.exportReadBack(options.readOutput);
                }
            }
        } catch (const CommandFailed&) {
            refusal = std::current_exception();
        }
    }

    if (hardware && !options.simState.empty()) {
        std::string error;
        if (!hardware->save(options.simState, error)) {
            // The failed operation decides the status; both reasons are given.
            if (status == kExitOperationFailed && !refusal) {
                std::cerr << "kelmprog: " << operationName(failed)
                          << " failed: " << resultMessage(host.lastResult()) << "\n";
                std::cerr << "kelmprog: " << error << "\n";
                throw CommandFailed(kExitOperationFailed);
            }
            refuse(error);
        }
    }
    if (refusal) std::rethrow_exception(refusal);
    if (status != kExitSuccess) throw CommandFailed(status);
}

}  // namespace

void registerOperationsCommand(CLI::App& app) {
    auto options = std::make_shared<OperationsOptions>();
    std::vector<std::string> words;
    for (const auto& [word, operation] : operationNames()) words.push_back(word);
    std::vector<std::string> clocks;
    for (const SwdClock& clock : kSwdClocks) clocks.emplace_back(clock.text);

    app.add_option("OPERATION", options->operations, "operations, run in the order given")
        ->check(CLI::IsMember(words))
        ->type_name("");
    app.add_option("--link", options->link, "swd (the USB probe, default) or isp (a serial port)")
        ->check(CLI::IsMember({"swd", "isp"}))
        ->type_name("LINK");
    app.add_option("--probe", options->probe, "which probe, counted from 0 (default 0)")
        ->type_name("N");
    app.add_option("--clock", options->clock,
                   "the SWD clock, e.g. 10MHz, 1MHz, 5kHz (default 1MHz)")
        ->check(CLI::IsMember(clocks))
        ->type_name("TEXT");
    app.add_option("--port", options->port, "the serial port for --link isp: COMn or a device path")
        ->type_name("PORT");
    app.add_option("--baud", options->baud, "the serial baud rate (default 115200)")
        ->check(CLI::IsMember(kBaudRates))
        ->type_name("N");
    app.add_option("--file", options->file, "the firmware: a .bin, .hex, .kmf, S-record or ELF file")
        ->type_name("FILE");
    addHexOption(app, "--address", options->address,
                 "where a .bin file is placed (default 08000000)");
    addHexOption(app, "--password", options->password, "the password of a protected project");
    app.add_flag("--simulate", options->simulate,
                 "use the simulated probe (and, with --link isp, the simulated bootloader)");
    app.add_option("--sim-state", options->simState,
                   "keep the simulated chip and store in FILE between runs")
        ->type_name("FILE");
    app.add_flag("--trace", options->trace, "show every USB packet and serial frame on stderr");
    app.add_flag("--quiet", options->quiet, "no progress bar");
    app.add_option("-o", options->readOutput, "with 'read': write the flash read to FILE")
        ->type_name("FILE");

    // Before any command runs, so that 'convert' or 'info' writes nothing when refused.
    app.parse_complete_callback([options, &app] {
        if (!options->operations.empty() && !app.get_subcommands().empty()) {
            refuse("operations and the command '" + app.get_subcommands().front()->get_name() +
                   "' cannot be combined");
        }
    });
    app.callback([options, &app] {
        for (const CLI::Option* option : app.get_options()) {
            if (option->count() > 0) options->given.insert(option->get_name());
        }
        if (options->operations.empty()) {
            if (!app.get_subcommands().empty()) return;
            for (const char* name :
                 {"--link", "--probe", "--clock", "--port", "--baud", "--file", "--address",
                  "--password", "--simulate", "--sim-state", "--trace", "--quiet", "-o"}) {
                if (app.get_option(name)->count() > 0)
                    refuse("no operation given (see 'kelmprog --help')");
            }
            return;
        }
        runOperations(*options);
    });
}

}  // namespace kelm::cli
