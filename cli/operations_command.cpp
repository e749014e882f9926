#include "cli/operations_command.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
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
#include "cli/line_db_command.h"
#include "cli/production_run.h"
#include "cli/stop_on_interrupt.h"
#include "common/link_settings.h"
#include "common/operations.h"
#include "common/result_codes.h"
#include "drivers/kelm_device.h"
#include "drivers/serial/serial_port_list.h"
#include "platform/com_port_names.h"
#include "platform/terminal.h"
#include "engine/default_drivers.h"
#include "engine/file_identity.h"
#include "engine/flash_window.h"
#include "engine/operation_runner.h"
#include "production/production_log.h"
#include "production/production_record.h"
#include "production/station.h"
#include "engine/station_names.h"
#include "engine/protection_question.h"
#include "project/file_kind.h"
#include "project/project_record.h"
#include "project/serial_numbers.h"
#include "sim/sim_faults.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_hardware.h"
#include "sim/simulated_probe.h"

namespace kelm::cli {
namespace {

// An operation failed; its message is in the log.
constexpr int kExitOperationFailed = 1;

// The operations' words, in alphabetical order.
const std::map<std::string, OperationId>& operationNames() {
    static const std::map<std::string, OperationId> names = [] {
        std::map<std::string, OperationId> words;
        for (const OperationInfo& op : allOperations()) {
            if (!op.cliWord.empty()) words.emplace(op.cliWord, op.id);
        }
        return words;
    }();
    return names;
}

struct OperationsOptions {
    std::vector<std::string> operations;
    std::string link{kLinks[LinkSwd].word};
    std::string probe = "0";
    std::string clock = "1MHz";
    std::string port;
    std::string baud = "115200";
    std::string file;
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> password;
    // How many simulated probes to attach; 0 for none.
    int simulate = 0;
    std::string simFailWrite;
    std::string simFault;
    std::optional<std::uint32_t> simReplyTime;  // microseconds
    std::string serial;
    std::optional<std::uint32_t> serialAddress;
    std::string serialFile;
    std::string logFile;
    std::string lineDb;
    std::string lineSpool{kDefaultLineSpool};
    std::string serialSeries;
    std::string simState;
    bool trace = false;
    bool quiet = false;
    bool yes = false;  // option bytes that turn a protection on may be programmed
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
        if (word != "update-file") {
            const LinkInfo* link = linkForWord(options.link);
            return link != nullptr && link->port == LinkPort::SerialPort;
        }
    }
    return false;
}

bool uses(const OperationsOptions& options, const std::string& word) {
    return std::find(options.operations.begin(), options.operations.end(), word) !=
           options.operations.end();
}

// The operations that work on the image need a firmware file that holds data (the runner's
// rule); without one they would erase, program or compare nothing and report success.
void checkImageGiven(const OperationsOptions& options, const CKelmProgrammerDoc& document) {
    if (uses(options, "download") && options.file.empty()) {
        refuse("'download' needs the firmware: --file FILE");
    }
    if (document.record().get(field::imageSize) != 0) return;
    for (const std::string& word : options.operations) {
        const auto operation = operationNames().find(word);
        if (operation == operationNames().end() || !operationNeedsImage(operation->second)) continue;
        if (options.file.empty()) refuse("'" + word + "' needs the firmware: --file FILE");
        refuse("'" + word + "' has no image to work with: " + options.file + " holds no data");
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

// The probes --probe names for a run on several probes, counted on the bus (after --simulate
// attached its probes): "all" is every probe attached; a list naming a probe that is not
// attached is refused before any probe starts.
std::vector<std::uint32_t> probeNumbers(const ProbeChoice& choice) {
    const std::int32_t count = CKelmDevice().CountProbes(kProbeVendorId, kProbeProductId);
    if (choice.all) {
        if (count <= 0) {
            std::cerr << "kelmprog: --probe all: no probe is attached\n";
            throw CommandFailed(kExitOperationFailed);
        }
        std::vector<std::uint32_t> numbers(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            numbers[i] = static_cast<std::uint32_t>(i);
        }
        return numbers;
    }
    for (const std::uint32_t number : choice.numbers) {
        if (count >= 0 && number >= static_cast<std::uint32_t>(count)) {
            refuse("--probe: there is no probe " + std::to_string(number) + " (" +
                   std::to_string(count) + (count == 1 ? " probe is" : " probes are") +
                   " attached, counted from 0)");
        }
    }
    return choice.numbers;
}

// --sim-fail-write N:K: probe N's simulated chip fails its flash writes after K of them.
void injectWriteFault(const std::string& text, SimulatedHardware& hardware) {
    const std::size_t colon = text.find(':');
    std::size_t probe = 0;
    std::size_t writes = 0;
    try {
        std::size_t used = 0;
        probe = std::stoul(text.substr(0, colon), &used);
        if (colon == std::string::npos || used != colon) throw std::invalid_argument(text);
        writes = std::stoul(text.substr(colon + 1), &used);
        if (used != text.size() - colon - 1) throw std::invalid_argument(text);
    } catch (const std::exception&) {
        refuse("--sim-fail-write '" + text + "' is not PROBE:WRITES (two numbers)");
    }
    if (probe >= hardware.probeCount()) {
        refuse("--sim-fail-write " + text + ": there is no simulated probe " +
               std::to_string(probe));
    }
    hardware.chip(probe).failFlashWritesAfter(writes);
}

// The drivers of the runs `host` shows: with --trace every packet and frame on its stream, and
// the drivers' own notes.
DriverFactory driversShownBy(CliEngineHost& host, bool trace) {
    WireObserver observer;
    if (trace) {
        observer = [&host](WireDirection direction, std::span<const std::uint8_t> bytes) {
            host.traceWire(direction, bytes);
        };
    }
    return defaultDriverFactory(observer,
                                [&host](const std::string& note) { host.driverNote(note); });
}

// Ends the process at once with `status` (after its output), for a run given up whose worker
// may still be running: nothing it uses is destroyed.
[[noreturn]] void endLeavingWorkers(int status) {
    if (!std::cout.flush()) {
        std::cerr << "kelmprog: the output cannot be written to the standard output\n";
        status = kExitFailure;
    }
    std::cerr.flush();
    std::_Exit(status);
}

// Every file a run reads or writes is a file of its own: an output written into the firmware,
// or two outputs into one file, would damage both. Compared as files (a link or "./x" is the
// same file), before anything is read or written.
void checkFilesAreDistinct(const OperationsOptions& options, bool lineDb) {
    const std::vector<std::pair<const char*, const std::string*>> files = {
        {"--file", &options.file},
        {"--serial-file", &options.serialFile},
        {"--log-file", &options.logFile},
        {"--line-spool", lineDb ? &options.lineSpool : nullptr},
        {"--sim-state", &options.simState},
        {"-o", &options.readOutput},
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            const std::string* first = files[i].second;
            const std::string* second = files[j].second;
            if (first == nullptr || second == nullptr || first->empty() || second->empty()) continue;
            if (sameFile(*first, *second)) {
                refuse(std::string(files[i].first) + " " + *first + " and " + files[j].first +
                       " " + *second + " name the same file: each needs a file of its own");
            }
        }
    }
}

// Whether the chain writes the image into the chip: then each chip gets a serial number.
bool programs(const OperationsOptions& options, const CKelmProgrammerDoc& document) {
    return uses(options, "program") ||
           (uses(options, "download") && document.record().get(field::doProgram) != 0);
}

// Checks the options against each other before anything is opened; the simulator's faults.
std::vector<SimFault> checkSimulationOptions(const OperationsOptions& options) {
    const std::pair<bool, const char*> needSimulate[] = {
        {!options.simState.empty(), "--sim-state works only together with --simulate"},
        {options.simReplyTime.has_value(), "--sim-reply-time works only together with --simulate"},
        {!options.simFailWrite.empty(), "--sim-fail-write works only together with --simulate"},
        {!options.simFault.empty(), "--sim-fault works only together with --simulate"},
    };
    std::vector<SimFault> simFaults;
    for (const auto& [given, message] : needSimulate) {
        if (given && options.simulate == 0) refuse(message);
    }
    if (!options.simFault.empty()) {
        std::string problem;
        const std::optional<std::vector<SimFault>> parsed = parseSimFaults(options.simFault, problem);
        if (!parsed) refuse("--sim-fault " + problem);
        simFaults = *parsed;
    }
    if ((options.given.count("--simulate") > 0 && options.simulate < 1) ||
        options.simulate > static_cast<int>(SimulatedHardware::kMaxProbes)) {
        refuse("--simulate takes 1 to " + std::to_string(SimulatedHardware::kMaxProbes) +
               " probes");
    }
    return simFaults;
}

// One run of operations: validate (the options, before anything is opened), prepare (the
// project, serial numbers, the log, the line database, the simulator), run (the chain on one
// probe or several) and finish (the simulator's state saved, the exit status).
class OperationsRun {
public:
    explicit OperationsRun(const OperationsOptions& options)
        : options_(options), session_({options.address, options.password, MainTab::ProgramMemory}) {}

    void validate();
    void prepare();
    void run();
    void finish();

private:
    void prepareNumbersAndLog();
    void prepareSimulation();
    void prepareLineDatabase();

    const OperationsOptions& options_;
    std::vector<SimFault> simFaults_;
    ProbeChoice probes_;
    bool lineDb_ = false;
    std::unique_ptr<LineDatabase> database_;
    std::optional<SerialNumbering> numbering_;
    ConnectionSettings settings_;
    // A --port given by its path, listed under a COM number while the run lasts.
    std::unique_ptr<ServedTerminal> lineByPath_;
    std::vector<OperationId> chain_;
    DocumentSession session_;
    ProductionImage image_;
    std::optional<SerialNumberSource> serialSource_;
    ProductionLog productionLog_;
    StationSetup setup_;
    std::optional<SimulatedHardware> hardware_;
    ChainResult result_;
    std::unique_ptr<CliEngineHost> singleHost_;
};

void OperationsRun::validate() {
    const OperationsOptions& options = options_;
    if (!options.readOutput.empty() && !uses(options, "read")) {
        refuse("-o FILE belongs to the 'read' operation, which is not given");
    }
    simFaults_ = checkSimulationOptions(options);
    std::string error;
    const std::optional<ProbeChoice> probes = parseProbeChoice(options.probe, error);
    if (!probes) refuse("--probe " + error);
    probes_ = *probes;
    if (probes_.several()) {
        if (usesSerialLink(options)) {
            refuse("several probes (--probe " + options.probe +
                   ") work only over the SWD link, not with --link isp");
        }
        if (!options.readOutput.empty()) {
            refuse("-o FILE takes the flash of one chip: it cannot be used with several probes");
        }
    }
    lineDb_ = options.given.count("--line-db") > 0;
    if (lineDb_ && (!options.serialFile.empty() || !options.logFile.empty())) {
        refuse("--line-db takes the place of --serial-file and --log-file: give one or the other");
    }
    if (!lineDb_) {
        for (const char* name : {"--serial-series", "--line-spool"}) {
            if (options.given.count(name) > 0) refuse(std::string(name) + " works only with --line-db");
        }
    }
    if (options.given.count("--serial-series") > 0 && options.serialSeries.empty()) {
        refuse("--serial-series needs a name: an empty one names no series");
    }
    checkFilesAreDistinct(options, lineDb_);
    // Where the records wait while the database cannot take them is known to keep them before
    // any chip is touched.
    if (lineDb_) {
        if (const std::string problem = LineSpool(options.lineSpool).check(); !problem.empty()) {
            refuse("the line database's spool " + options.lineSpool +
                   " cannot keep records: " + problem);
        }
    }
    // The line database sets its session up while the run is prepared; it must be ready
    // before any chip is touched.
    if (lineDb_) database_ = beginLineDatabase(options.lineDb, options.lineSpool);
    const bool serials = !options.serial.empty() || options.serialAddress ||
                         !options.serialFile.empty() || !options.serialSeries.empty();
    if (serials) {
        if (options.serial.empty() || !options.serialAddress) {
            refuse("serial numbers need both --serial START[:STEP] and --serial-address HEX");
        }
        const Expected<SerialNumbering> parsed = parseSerialNumbering(options.serial);
        if (!parsed) refuse("--serial " + parsed.reason());
        numbering_ = *parsed;
    }
    settings_.link = linkForWord(options.link)->mode;  // one of the words --link accepts
    settings_.usbPort = probes_.several() ? 0 : static_cast<std::int32_t>(probes_.numbers[0]);
    settings_.swdClock = static_cast<std::int32_t>(clockTextToHertz(options.clock));
    settings_.baudRate = std::stoi(options.baud);
    if (!options.port.empty()) {
        std::optional<std::uint32_t> port = parseComPortText(options.port);
        if (!port) {
            // A line without a COM number of its own (on Windows the named pipe of another
            // process's simulate-bootloader) is listed under one for this run, by which the
            // runner opens it.
            lineByPath_ = std::make_unique<ServedTerminal>(options.port, "Serial line");
            port = lineByPath_->comNumber();
        }
        if (!port) {
            refuse("'" + options.port +
                   "' is not a serial port (COMn or a device path such as "
                   "/dev/ttyUSB0)");
        }
        settings_.comPort = static_cast<std::int32_t>(*port);
    }
    for (const std::string& word : options.operations) chain_.push_back(operationNames().at(word));
}

void OperationsRun::prepare() {
    const OperationsOptions& options = options_;
    if (!options.file.empty()) session_.open(options.file);
    const CKelmProgrammerDoc& document = session_.doc();
    checkChain(options.operations, document);
    checkImageGiven(options, document);
    for (const std::string& word : options.operations) {
        const std::string what = protectionsText(document.record());
        if (!options.yes && !what.empty() &&
            programsOptionBytes(operationNames().at(word), document.record())) {
            refuse("'" + word + "' programs option bytes that turn on " + what +
                   ". Give --yes to program them.");
        }
    }
    warnAboutUnusedOptions(options);
    // A protected project's read-back is written only with its password: known before the
    // chip is touched.
    if (!options.readOutput.empty()) session_.requirePassword();
    prepareNumbersAndLog();
    prepareSimulation();
    prepareLineDatabase();
}

// Serial numbers and the production log are checked before any chip is touched.
void OperationsRun::prepareNumbersAndLog() {
    const OperationsOptions& options = options_;
    const CKelmProgrammerDoc& document = session_.doc();
    image_ = productionImage(document.record(), options.file);
    if (numbering_ || !options.logFile.empty() || lineDb_) {
        // A production run refuses an image that no chip can take before any number is taken
        // or any line logged.
        if (std::any_of(chain_.begin(), chain_.end(), needsImageInsideFlash)) {
            if (const std::string problem = imageOutsideFlashProblem(document.projectBuffer());
                !problem.empty()) {
                refuse(problem);
            }
        }
    }
    if (numbering_) {
        if (!programs(options, document)) {
            refuse("serial numbers are written by programming: give 'download' (with Program "
                   "set) or 'program'");
        }
        if (const std::string problem = serialAddressProblem(document.record(),
                                                             *options.serialAddress);
            !problem.empty()) {
            refuse("--serial-address: " + problem);
        }
        setup_.serialAddress = *options.serialAddress;
        if (!lineDb_) {
            serialSource_.emplace(*numbering_, options.serialFile);
            if (const std::string problem = serialSource_->check(); !problem.empty()) refuse(problem);
            setup_.serials = &*serialSource_;
        }
    }
    if (!options.logFile.empty()) {
        if (const std::string problem = productionLog_.open(options.logFile); !problem.empty()) {
            refuse("the production log " + options.logFile + " cannot be written: " + problem);
        }
        setup_.log = &productionLog_;
    }
}

void OperationsRun::prepareSimulation() {
    const OperationsOptions& options = options_;
    std::string error;
    if (options.simulate > 0) {
        hardware_.emplace(static_cast<std::size_t>(options.simulate));
        if (!options.simState.empty() && !hardware_->load(options.simState, error, [&options] {
                reportStateWait(options.simState);
            })) {
            refuse(error);
        }
        if (!options.simFailWrite.empty()) injectWriteFault(options.simFailWrite, *hardware_);
        hardware_->injectFaults(simFaults_);
        if (options.simReplyTime) {
            for (std::size_t i = 0; i < hardware_->probeCount(); ++i) {
                hardware_->probe(i).setReplyTime(std::chrono::microseconds(*options.simReplyTime));
            }
        }
        if (usesSerialLink(options)) {
            const std::optional<std::uint32_t> port = hardware_->startBootloader(0, error);
            if (!port) refuse("cannot start the simulated bootloader: " + error);
            settings_.comPort = static_cast<std::int32_t>(*port);
        }
    } else if (usesSerialLink(options) && options.port.empty()) {
        refuse("--link isp needs the serial port: --port COMn or a device path");
    }
}

// The line database is reached, and what an earlier run left in the spool written, before
// any chip is touched.
void OperationsRun::prepareLineDatabase() {
    if (!lineDb_) return;
    readyLineDatabase(*database_);
    setup_.lineDb = database_.get();
    if (!numbering_) return;
    setup_.serialSeries = options_.serialSeries.empty()
                              ? std::filesystem::path(options_.file).filename().string()
                              : options_.serialSeries;
    if (const Expected<void> prepared = database_->prepareSeries(setup_.serialSeries, *numbering_);
        !prepared) {
        refuse(prepared.reason());
    }
}

void OperationsRun::run() {
    const bool showProgress = !probes_.several() && !options_.quiet &&
                              platform::errorOutputIsTerminal();
    if (showProgress) endBarOnInterrupt();
    // While the operations run, Ctrl+C stops them instead of ending the program.
    std::optional<StopRunsOnInterrupt> stopOnInterrupt(std::in_place);
    const Station station(setup_);
    ChainOptions chainOptions;
    chainOptions.stopRequested = runsAskedToStop;
    if (probes_.several()) {
        const bool trace = options_.trace;
        const auto sideFor = [this, trace](const ConnectionSettings& settings) {
            auto host = std::make_unique<CliEngineHost>(
                settings, false, std::cout, std::cerr,
                "[" + probeName(static_cast<std::uint32_t>(settings.usbPort)) + "] ");
            DriverFactory drivers = driversShownBy(*host, trace);
            return Station::ProbeSide{std::move(host), std::move(drivers)};
        };
        const std::vector<ProbeResult> stations = station.runOnProbes(
            probeNumbers(probes_), chain_, session_.doc(), settings_, sideFor, image_, chainOptions);
        std::cout << summaryTable(stations, numbering_.has_value());
        for (const ProbeResult& each : stations) {
            result_.status = std::max(result_.status, each.result.status);
            result_.abandoned = result_.abandoned || each.result.abandoned;
            result_.spooled += each.result.spooled;
        }
    } else {
        singleHost_ = std::make_unique<CliEngineHost>(settings_, showProgress, std::cout, std::cerr);
        // A refusal after operations have run still keeps what they did to the simulated chip.
        chainOptions.afterOperation = [this](OperationId operation) {
            if (operation == TargetReadData && !options_.readOutput.empty()) {
                session_.exportReadBack(options_.readOutput);
            }
        };
        result_ = station.runChain(chain_, session_.doc(), *singleHost_, settings_,
                                   driversShownBy(*singleHost_, options_.trace), image_,
                                   chainOptions);
    }
    stopOnInterrupt.reset();
    if (result_.spooled > 0) reportSpooled(result_.spooled, options_.lineSpool);
}

void OperationsRun::finish() {
    std::string error;
    const bool saveState = hardware_ && !options_.simState.empty();
    const bool saved = !saveState || hardware_->save(options_.simState, error);
    if (result_.abandoned) {
        // A run given up still has its worker, which uses the host, the document and the
        // bench: the process ends without destroying them.
        if (!saved) std::cerr << "kelmprog: " << error << "\n";
        keepUntilExit(std::move(result_.givenUp), nullptr, std::move(singleHost_));
        endLeavingWorkers(result_.status);
    }
    const bool refused = result_.refused || result_.thrown;
    if (saveState && !saved) {
        // The failed operation decides the status; both reasons are given.
        if (result_.status == kExitOperationFailed && !refused) {
            if (!probes_.several()) {
                std::cerr << "kelmprog: " << operationName(result_.failed)
                          << " failed: " << resultMessage(result_.failedResult) << "\n";
            }
            std::cerr << "kelmprog: " << error << "\n";
            throw CommandFailed(kExitOperationFailed);
        }
        refuse(error);
    }
    if (result_.thrown) std::rethrow_exception(result_.thrown);
    if (result_.refused) throw CommandFailed(kExitFailure);
    if (result_.status != kExitSuccess) throw CommandFailed(result_.status);
}

void runOperations(const OperationsOptions& options) {
    OperationsRun run(options);
    run.validate();
    run.prepare();
    run.run();
    run.finish();
}

}  // namespace

void registerOperationsCommand(CLI::App& app) {
    auto options = std::make_shared<OperationsOptions>();
    std::vector<std::string> words;
    for (const auto& [word, operation] : operationNames()) words.push_back(word);
    std::vector<std::string> clocks;
    for (const SwdClock& clock : kSwdClocks) clocks.emplace_back(clock.text);
    std::vector<std::string> baudRates;
    for (const std::uint32_t rate : kBaudRates) baudRates.push_back(std::to_string(rate));
    std::vector<std::string> linkWords;
    for (const LinkInfo& link : kLinks) linkWords.emplace_back(link.word);

    app.add_option("OPERATION", options->operations, "operations, run in the order given")
        ->check(CLI::IsMember(words))
        ->type_name("");
    app.add_option("--link", options->link, "swd (the USB probe, default) or isp (a serial port)")
        ->check(CLI::IsMember(linkWords))
        ->type_name("LINK");
    app.add_option("--probe", options->probe,
                   "which probe, counted from 0 (default 0); several at once: a list such as "
                   "0,2,3, or all (SWD only)")
        ->type_name("N|LIST|all");
    app.add_option("--clock", options->clock,
                   "the SWD clock, e.g. 10MHz, 1MHz, 5kHz (default 1MHz)")
        ->check(CLI::IsMember(clocks))
        ->type_name("TEXT");
    app.add_option("--port", options->port, "the serial port for --link isp: COMn or a device path")
        ->type_name("PORT");
    app.add_option("--baud", options->baud, "the serial baud rate (default 115200)")
        ->check(CLI::IsMember(baudRates))
        ->type_name("N");
    app.add_option("--file", options->file, "the firmware: " + firmwareKindsInBrief())
        ->type_name("FILE");
    addHexOption(app, "--address", options->address,
                 "where a .bin file is placed (default 08000000)");
    addHexOption(app, "--password", options->password, "the password of a protected project");
    app.add_flag("--simulate", options->simulate,
                 "use the simulated probe (and, with --link isp, the simulated bootloader); "
                 "--simulate N attaches N simulated probes, each with its own chip")
        ->type_name("[N]");
    app.add_option("--sim-state", options->simState,
                   "keep the simulated chips and stores in FILE between runs (every probe's, "
                   "saved at once)")
        ->type_name("FILE");
    app.add_option("--sim-fail-write", options->simFailWrite,
                   "make simulated probe N's chip fail every flash write after the first K")
        ->type_name("N:K");
    app.add_option("--sim-fault", options->simFault,
                   "make the simulated hardware fail at the N-th USB exchange, serial frame, "
                   "flash write or erase (counted from 1); KIND one of " + simFaultKindList())
        ->type_name("KIND@N[,…]");
    app.add_option("--sim-reply-time", options->simReplyTime,
                   "make every simulated probe answer after N microseconds, as a real probe's "
                   "reply takes its time on the bus (default: at once)")
        ->check(CLI::Range(0u, 1000000u))
        ->type_name("N");
    app.add_option("--serial", options->serial,
                   "give each chip programmed the next serial number from START (decimal, or "
                   "hexadecimal with 0x), counting by STEP (default 1)")
        ->type_name("START[:STEP]");
    addHexOption(app, "--serial-address", options->serialAddress,
                 "where the serial number goes: 4 little-endian bytes, blank in the image");
    app.add_option("--serial-file", options->serialFile,
                   "keep the next serial number in FILE (it wins over START once it exists)")
        ->type_name("FILE");
    app.add_option("--log-file", options->logFile,
                   "append one JSON line per chip to the production log FILE")
        ->type_name("FILE");
    app.add_option("--line-db", options->lineDb,
                   "take serial numbers from, and record every chip in, the production line's "
                   "PostgreSQL database (a libpq connection string or URI; the password comes "
                   "from ~/.pgpass or PGPASSWORD); replaces --serial-file and --log-file")
        ->type_name("URL");
    app.add_option("--serial-series", options->serialSeries,
                   "with --line-db: the series the serial numbers come from (default the "
                   "firmware's file name)")
        ->type_name("NAME");
    app.add_option("--line-spool", options->lineSpool,
                   "with --line-db: where records wait while the database cannot be reached "
                   "(default " + std::string(kDefaultLineSpool) + " in the working folder)")
        ->type_name("FILE");
    app.add_flag("--trace", options->trace, "show every USB packet and serial frame on stderr");
    app.add_flag("--quiet", options->quiet, "no progress bar");
    app.add_flag("--yes", options->yes,
                 "program option bytes that turn on read or write protection");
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
                  "--password", "--simulate", "--sim-state", "--trace", "--quiet", "-o",
                  "--sim-fail-write", "--sim-fault", "--sim-reply-time", "--serial", "--serial-address",
                  "--serial-file", "--log-file", "--line-db", "--serial-series", "--line-spool", "--yes"}) {
                if (app.get_option(name)->count() > 0)
                    refuse("no operation given (see 'kelmprog --help')");
            }
            return;
        }
        runOperations(*options);
    });
}

}  // namespace kelm::cli
