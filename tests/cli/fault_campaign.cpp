#include "tests/cli/fault_campaign.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <malloc.h>
#include <unistd.h>

#include "cli/cli_engine_host.h"
#include "production/station.h"
#include "common/link_settings.h"
#include "common/result_codes.h"
#include "common/text_format.h"
#include "engine/default_drivers.h"
#include "production/production_log.h"
#include "production/production_record.h"
#include "project/image_summary.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_record.h"
#include "sim/sim_state.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_hardware.h"
#include "sim/simulated_probe.h"
#include "sim/simulated_store.h"
#include "tests/support/failed_step.h"

namespace kelm::campaign {
namespace {

constexpr std::uint32_t kFlashBase = SimulatedChip::kFlashBase;
static_assert(kWholeFlash == SimulatedChip::kFlashSize);
// A run that shows no sign of life this long is given up (and counts as a violation: every
// wait of a run has its own, much shorter, limit).
constexpr auto kCampaignSilenceLimit = std::chrono::seconds(30);
// The project's option byte 1 (the chip's is 0xBE).
constexpr std::uint8_t kOptionByte1 = 0xB0;

std::vector<std::uint8_t> firmware(std::uint8_t seed, std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = 0x9E3779B9u ^ seed;
    for (std::uint8_t& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x);
        if (byte == 0xFF) byte = 0x5A;  // every page holds data
    }
    return bytes;
}

std::vector<OperationId> chainOf(ChainKind kind) {
    switch (kind) {
        case ChainKind::Download: return {TargetDownload};
        case ChainKind::ProgramVerify: return {TargetConnect, TargetProgram, TargetVerify};
        case ChainKind::EraseSectorsProgram:
            return {TargetConnect, TargetEraseSectors, TargetProgram};
    }
    return {};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace

std::unique_ptr<CKelmProgrammerDoc> FaultCampaign::newProject() const {
    auto document = std::make_unique<CKelmProgrammerDoc>();
    RecordView record = document->record();
    std::fill_n(record.at(layout::kImage), layout::kImageCapacity, 0xFF);
    std::copy(image_.begin(), image_.end(), record.at(layout::kImage));
    record.set(field::imageStart, kFlashBase);
    summariseImage(record);
    record.set(field::eraseMode, EraseFullChip);
    record.set(field::doProgram, 1);
    record.set(field::doVerify, 1);
    record.set(field::doOptionBytes, 1);
    record.set(field::doResetRun, 1);
    record.optionBytes()[1] = kOptionByte1;  // not the chip's: the write has work to do
    return document;
}

std::vector<std::uint8_t> FaultCampaign::startFlash() const {
    // Other firmware in the chip, so that the erase has work to do; erased for a chain that
    // does not erase.
    return case_.chain != ChainKind::ProgramVerify
               ? firmware(2, SimulatedChip::kFlashSize)
               : std::vector<std::uint8_t>(SimulatedChip::kFlashSize, 0xFF);
}

std::size_t FaultCampaign::attemptsOfCleanRuns() const {
    // Over the serial link an acknowledge is awaited for a few tens of milliseconds; a loaded
    // machine that leaves the simulated bootloader's thread waiting longer fails a clean run
    // now and then (README, Tests). The counting run is then tried again, as an operator
    // presses Download again.
    return linkUsesSerialPort(case_.link) ? 3 : 1;
}

std::string caseName(const CampaignCase& c) {
    std::string name = linkUsesSerialPort(c.link) ? "isp " : "swd ";
    switch (c.chain) {
        case ChainKind::Download: return name + "download";
        case ChainKind::ProgramVerify: return name + "program+verify";
        case ChainKind::EraseSectorsProgram: return name + "erase-sectors+program";
    }
    return name;
}

std::vector<CampaignCase> allCases() {
    std::vector<CampaignCase> cases;
    for (const int link : {int{LinkSwd}, int{LinkIsp}}) {
        for (const ChainKind chain :
             {ChainKind::Download, ChainKind::ProgramVerify, ChainKind::EraseSectorsProgram}) {
            cases.push_back({chain, link});
        }
    }
    return cases;
}

std::vector<SimFaultKind> kindsFor(int link) {
    if (linkUsesSerialPort(link)) {
        return {SimFaultKind::IspNack,     SimFaultKind::IspLost,     SimFaultKind::IspCut,
                SimFaultKind::IspCorrupt,  SimFaultKind::IspChecksum, SimFaultKind::IspReset,
                SimFaultKind::FlashWrite,  SimFaultKind::FlashErase};
    }
    return {SimFaultKind::UsbLost,    SimFaultKind::UsbLate,   SimFaultKind::UsbStatus,
            SimFaultKind::UsbCorrupt, SimFaultKind::UsbShort,  SimFaultKind::UsbUnplug,
            SimFaultKind::FlashWrite, SimFaultKind::FlashErase};
}

std::size_t PointCounts::of(SimFaultKind kind) const {
    switch (kind) {
        case SimFaultKind::FlashWrite: return flashWrites;
        case SimFaultKind::FlashErase: return erases;
        case SimFaultKind::IspNack:
        case SimFaultKind::IspLost:
        case SimFaultKind::IspCut:
        case SimFaultKind::IspCorrupt:
        case SimFaultKind::IspChecksum:
        case SimFaultKind::IspReset: return static_cast<std::size_t>(serialFrames);
        default: return usbExchanges;
    }
}

std::filesystem::path scratchFolder(const std::string& name) {
    std::error_code error;
    const std::filesystem::path memory = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(memory, error) ? memory : std::filesystem::temp_directory_path();
    return base / (name + "-" + std::to_string(::getpid()));
}

std::vector<std::size_t> pointsToTry(std::size_t count, std::size_t budget) {
    std::vector<std::size_t> points;
    if (count <= budget) {
        for (std::size_t n = 1; n <= count; ++n) points.push_back(n);
        return points;
    }
    const std::size_t ends = budget / 4;
    for (std::size_t n = 1; n <= ends; ++n) points.push_back(n);
    const std::size_t middle = budget - 2 * ends;
    for (std::size_t i = 1; i <= middle; ++i) points.push_back(ends + i * (count - 2 * ends) / (middle + 1));
    for (std::size_t n = count - ends + 1; n <= count; ++n) points.push_back(n);
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

struct FaultCampaign::ChainRun {
    int link = LinkSwd;
    int status = 0;
    OperationId failed = TargetConnect;
    ResultCode failedResult = Success;
    std::vector<std::string> lines;
    std::string problem;  // the bench or its state could not be had, or the run was given up
};

FaultCampaign::FaultCampaign(CampaignCase campaignCase, std::filesystem::path folder,
                             std::uint32_t imageSize)
    : case_(campaignCase),
      folder_(std::move(folder)),
      startState_(folder_ / "start.state"),
      state_(folder_ / "chip.state"),
      log_(folder_ / "production.jsonl"),
      image_(firmware(1, std::clamp<std::uint32_t>(imageSize, SimulatedChip::kPageSize,
                                                   SimulatedChip::kFlashSize) /
                             SimulatedChip::kPageSize * SimulatedChip::kPageSize)) {
    // Every run allocates and frees the same large buffers (the store's 4 MB, the state file
    // read and written): kept in the heap, they are reused instead of being handed back to the
    // system and faulted in again page by page, which costs most of a run's time.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    std::filesystem::create_directories(folder_);
    SimulatedHardware bench;
    bench.chip().write(kFlashBase, startFlash());
    std::string error;
    std::filesystem::remove(startState_);
    bench.save(startState_, error);
}

FaultCampaign::ChainRun FaultCampaign::runChainOnBench(const std::vector<SimFault>& faults,
                                                       const std::vector<OperationId>& chain,
                                                       PointCounts* counts, int link) {
    ChainRun run;
    run.link = link;
    // Held on the heap: a run given up keeps them until the process ends.
    auto bench = std::make_unique<SimulatedHardware>();
    std::string error;
    if (!bench->load(state_, error)) {
        run.problem = "the simulator state did not load: " + error;
        run.status = -1;
        return run;
    }
    bench->injectFaults(faults);
    ConnectionSettings settings;
    settings.link = link;
    if (linkUsesSerialPort(link)) {
        const std::optional<std::uint32_t> port = bench->startBootloader(0, error);
        if (!port) {
            run.problem = "the bootloader did not start: " + error;
            run.status = -1;
            return run;
        }
        settings.comPort = static_cast<std::int32_t>(*port);
    }

    if (!document_) document_ = newProject();
    std::unique_ptr<CKelmProgrammerDoc>& document = document_;

    auto out = std::make_unique<std::ostringstream>();
    auto err = std::make_unique<std::ostringstream>();
    auto host = std::make_unique<cli::CliEngineHost>(settings, false, *out, *err);
    ProductionLog log;
    if (const std::string problem = log.open(log_.string()); !problem.empty()) {
        run.problem = "the production log cannot be written: " + problem;
        run.status = -1;
        return run;
    }
    StationSetup setup;
    setup.log = &log;
    const Station station(setup);
    ChainOptions options;
    options.silenceLimit = kCampaignSilenceLimit;
    ChainResult result =
        station.runChain(chain, *document, *host, settings, defaultDriverFactory(),
                         productionImage(document->record(), "campaign.bin"), options);
    run.status = result.status;
    run.failed = result.failed;
    run.failedResult = result.failedResult;
    run.lines = linesOf(out->str());
    if (result.abandoned) {
        // Its worker may still use all of it: kept, as kelmprog keeps it, until the end.
        run.problem = "the run was given up: " + result.problem;
        keepUntilExit(std::move(result.givenUp), std::move(document), std::move(host));
        (void)out.release();
        (void)err.release();
        (void)bench.release();
        return run;
    }
    if (counts != nullptr) {
        counts->usbExchanges = bench->probe(0).packetCount();
        counts->serialFrames = bench->bootloaderFrameCount();
        counts->flashWrites = bench->chip().flashWriteCount();
        counts->erases = bench->chip().eraseCount();
    }
    bench->stopBootloader();
    if (!bench->save(state_, error)) run.problem = "the simulator state was not saved: " + error;
    return run;
}

void FaultCampaign::checkRun(const ChainRun& run, const std::vector<OperationId>& chain,
                             std::vector<std::string>& violations) {
    const auto violation = [&violations](const std::string& text) { violations.push_back(text); };
    if (!run.problem.empty()) {
        violation(run.problem);
        return;
    }
    if (run.status != 0 && run.status != 1) violation("exit status " + std::to_string(run.status));

    // The chip as the state file holds it, read back on a bench of its own.
    SimulatedChip chip;
    SimulatedStore store;
    const std::array<SimStateProbe, 1> probes = {SimStateProbe{&chip, &store}};
    std::string others;
    std::string error;
    if (!loadSimState(state_, probes, others, error)) {
        violation("the simulator state file is not whole: " + error);
        return;
    }
    std::array<std::uint8_t, SimulatedChip::kUniqueIdSize> uid{};
    if (chip.read(SimulatedChip::kUniqueIdAddress, uid) != Success ||
        uid != SimulatedChip::kDefaultUniqueId) {
        violation("the simulator state file no longer holds the chip");
    }
    SimulatedChip::OptionBytes wanted = SimulatedChip::kDefaultOptionBytes;
    wanted[1] = kOptionByte1;
    if (chip.optionBytes() != wanted && chip.optionBytes() != SimulatedChip::kDefaultOptionBytes) {
        violation("the chip's option bytes are neither its own nor the project's");
    }
    std::vector<std::uint8_t> flash(SimulatedChip::kFlashSize);
    chip.read(kFlashBase, flash);
    // Beyond the image no run writes: each page there holds what it held or is erased.
    const std::vector<std::uint8_t> before = startFlash();
    for (std::size_t page = image_.size(); page < flash.size(); page += SimulatedChip::kPageSize) {
        const auto at = flash.begin() + static_cast<std::ptrdiff_t>(page);
        const auto end = at + SimulatedChip::kPageSize;
        if (!std::equal(at, end, before.begin() + static_cast<std::ptrdiff_t>(page)) &&
            std::any_of(at, end, [](std::uint8_t byte) { return byte != 0xFF; })) {
            violation("the page at offset " + std::to_string(page) +
                      " beyond the image was changed");
            break;
        }
    }
    if (run.status == 0) {
        flash.resize(image_.size());
        if (flash != image_) {
            const auto differs = std::mismatch(flash.begin(), flash.end(), image_.begin());
            violation("exit status 0, but the chip differs from the image at offset " +
                      std::to_string(differs.first - flash.begin()));
        }
        if (chain.front() == TargetDownload && chip.optionBytes() != wanted) {
            violation("exit status 0, but the chip's option bytes are not the project's");
        }
    } else if (run.status == 1) {
        const std::string name(operationName(run.failed));
        if (std::find(run.lines.begin(), run.lines.end(), "Error: " + name + " failed.") ==
            run.lines.end()) {
            violation("exit status 1, but no \"Error: " + name + " failed.\" line");
        } else if (const std::string problem = test::failedStepProblem(run.lines, run.failedResult);
                   !problem.empty()) {
            violation("exit status 1, but " + problem);
        }
    }
    if (run.lines.empty() || run.lines.back().find(" finished at ") == std::string::npos) {
        violation("the log does not end with the run's finish line");
    }

    std::ifstream logFile(log_);
    const std::string logText(std::istreambuf_iterator<char>(logFile), {});
    const std::vector<std::string> records = linesOf(logText);
    if (records.size() != 1) {
        violation("the production log holds " + std::to_string(records.size()) +
                  " records of the run, not 1");
    } else if (const std::string problem = recordProblem(records.front(), logText.back() == '\n',
                                                         run, chain);
               !problem.empty()) {
        violation("the production log's record " + problem + ": " + records.front());
    }
}

std::string FaultCampaign::recordProblem(const std::string& line, bool ended, const ChainRun& run,
                                         const std::vector<OperationId>& chain) const {
    // Every field the log writes, in its order; the operations as one array of steps.
    static const std::regex whole(
        R"re(\{"time":"[0-9T:+-]+","version":"[^"]+","link":"(swd|isp)","(probe|port)":"[^"]+",)re"
        R"re("uid":(null|"[0-9A-F]{24}"),"image":"campaign\.bin","size":"(0x[0-9A-F]{8})",)re"
        R"re("crc16":"(0x[0-9A-F]{8})","serial":null,"operations":\[(\{"operation":"[A-Za-z]+",)re"
        R"re("result":-?[0-9]+,"message":"[^"]*"\},?)+\],"ok":(true|false),)re"
        R"re("seconds":[0-9]+\.[0-9]{3}\})re");
    std::smatch fields;
    if (!ended || !std::regex_match(line, fields, whole)) return "is not whole";
    if (fields[1] != (linkUsesSerialPort(run.link) ? "isp" : "swd")) return "names another link";
    const ConstRecordView project = document_->record();
    if (fields[4] != formatText("0x%08X", project.get(field::imageSize)) ||
        fields[5] != formatText("0x%08X", project.get(field::imageCrc16))) {
        return "names another image";
    }
    if ((fields[7] == "true") != (run.status == 0)) return "says ok:" + fields[7].str();
    // The last step is the one that failed, with its result, or the chain's last.
    const OperationId last = run.status == 0 ? chain.back() : run.failed;
    const ResultCode result = run.status == 0 ? Success : run.failedResult;
    const std::string step = "{\"operation\":\"" + std::string(operationName(last)) +
                             "\",\"result\":" + std::to_string(result) + ",";
    const std::size_t lastStep = line.rfind("{\"operation\":");
    if (line.compare(lastStep, step.size(), step) != 0) {
        return "does not end its operations with " + step + "…}";
    }
    return {};
}

PointCounts FaultCampaign::countPoints(std::vector<std::string>& problems) {
    PointCounts counts;
    const std::vector<OperationId> chain = chainOf(case_.chain);
    ChainRun run;
    for (std::size_t attempt = 1; attempt <= attemptsOfCleanRuns(); ++attempt) {
        std::filesystem::copy_file(startState_, state_,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(log_);
        run = runChainOnBench({}, chain, &counts, case_.link);
        if (run.status == 0) break;
    }
    checkRun(run, chain, problems);
    if (run.status != 0) problems.push_back("the clean run failed");
    if (!problems.empty()) {
        for (const std::string& line : run.lines) problems.push_back("  | " + line);
    }
    return counts;
}

RunOutcome FaultCampaign::run(const SimFault& fault) {
    RunOutcome outcome;
    outcome.fault = fault;
    std::filesystem::copy_file(startState_, state_,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(log_);
    const std::vector<OperationId> chain = chainOf(case_.chain);
    const ChainRun faulted = runChainOnBench({fault}, chain, nullptr, case_.link);
    outcome.status = faulted.status;
    outcome.log = faulted.lines;
    checkRun(faulted, chain, outcome.violations);
    if (!faulted.problem.empty()) return outcome;

    // The next run on the same chip, as a line would make it: a Download, no fault. It goes
    // through the probe whatever the link: every run starts a bootloader of its own, so what
    // a fault can leave behind is in the chip and the state file, and the probe's link has no
    // acknowledge windows that a loaded machine can miss: it is tried once.
    const std::vector<OperationId> download = chainOf(ChainKind::Download);
    std::filesystem::remove(log_);
    const ChainRun next = runChainOnBench({}, download, nullptr, LinkSwd);
    std::vector<std::string> nextViolations;
    checkRun(next, download, nextViolations);
    if (next.status != 0) {
        nextViolations.push_back("it failed with exit status " + std::to_string(next.status));
        for (const std::string& line : next.lines) nextViolations.push_back("  | " + line);
    }
    for (const std::string& text : nextViolations) {
        outcome.violations.push_back("the next run: " + text);
    }
    return outcome;
}

}  // namespace kelm::campaign
