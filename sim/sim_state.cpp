#include "sim/sim_state.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "platform/path_kind.h"
#include "project/file_io.h"
#include "sim/simulated_hardware.h"

namespace kelm {
namespace {

constexpr std::string_view kFileMagic = "KELMSIMSTATE1\n";
// The largest file the simulator writes: its magic and a section (a chip and its store, each
// of a fixed size) for every probe of the largest bench. What it writes, it reads.
std::size_t stateFileLimit() {
    static const std::size_t limit = [] {
        std::ostringstream section;
        SimulatedChip().save(section);
        SimulatedStore().save(section);
        return kFileMagic.size() + SimulatedHardware::kMaxProbes * section.str().size();
    }();
    return limit;
}
// How often a process waiting for a state file looks again.
constexpr auto kLockRetry = std::chrono::milliseconds(50);

std::string describe(const std::filesystem::path& path, const std::string& what) {
    return "Simulator state file " + path.string() + ": " + what;
}

// Reads the sections of `body` (the file without its magic): the first ones into `probes`
// (null objects: checked only), the bytes of those beyond them into `otherProbes`. False
// unless the body is one or more whole sections.
bool parse(const std::string& body, std::span<const SimStateProbe> probes,
           std::string& otherProbes) {
    std::istringstream in(body);
    std::size_t sections = 0;
    std::streamoff othersStart = -1;
    while (sections == 0 || in.peek() != std::char_traits<char>::eof()) {
        if (sections == probes.size()) othersStart = in.tellg();
        SimulatedChip scratchChip;
        SimulatedStore scratchStore;
        const bool own = sections < probes.size() && probes[sections].chip != nullptr;
        SimulatedChip& chip = own ? *probes[sections].chip : scratchChip;
        SimulatedStore& store = own ? *probes[sections].store : scratchStore;
        if (!chip.load(in) || !store.load(in)) return false;
        ++sections;
    }
    otherProbes =
        othersStart < 0 ? std::string() : body.substr(static_cast<std::size_t>(othersStart));
    return true;
}

// Why `path` cannot hold a state file: an empty text for a regular file or nothing yet.
std::string notARegularFile(const std::filesystem::path& path) {
    const platform::PathStatus status = platform::examinePath(path.string());
    if (!status.error.empty()) return "cannot be examined: " + status.error;
    switch (status.kind) {
        case platform::PathKind::Missing:
        case platform::PathKind::Regular:
            return {};
        case platform::PathKind::Directory:
            return "is a folder, not a file";
        case platform::PathKind::Fifo:
            return "is a FIFO, not a regular file";
        default:
            return "is a device or other special file, not a regular file";
    }
}

}  // namespace

bool saveSimState(const std::filesystem::path& path, std::span<const SimStateProbe> probes,
                  const std::string& otherProbes, std::string& error) {
    if (const std::string problem = notARegularFile(path); !problem.empty()) {
        error = describe(path, problem);
        return false;
    }
    std::ostringstream out;
    out.write(kFileMagic.data(), static_cast<std::streamsize>(kFileMagic.size()));
    for (const SimStateProbe& probe : probes) {
        probe.chip->save(out);
        probe.store->save(out);
    }
    out.write(otherProbes.data(), static_cast<std::streamsize>(otherProbes.size()));
    const std::string bytes = out.str();
    const std::string problem = replaceFile(
        path.string(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!problem.empty()) {
        error = describe(path, "cannot be written: " + problem);
        return false;
    }
    return true;
}

bool loadSimState(const std::filesystem::path& path, std::span<const SimStateProbe> probes,
                  std::string& otherProbes, std::string& error) {
    if (const std::string problem = notARegularFile(path); !problem.empty()) {
        error = describe(path, problem);
        return false;
    }
    std::error_code existsError;
    if (!std::filesystem::exists(path, existsError) && !existsError) return true;
    std::vector<std::uint8_t> bytes;
    if (const std::string problem = readFileHead(path.string(), stateFileLimit() + 1, bytes);
        !problem.empty()) {
        error = describe(path, "cannot be read: " + problem);
        return false;
    }
    if (bytes.size() > stateFileLimit()) {
        error = describe(path, "is larger than any state file the simulator writes");
        return false;
    }
    const std::string contents(bytes.begin(), bytes.end());
    if (contents.compare(0, kFileMagic.size(), kFileMagic) != 0) {
        error = describe(path, "is not a simulator state file");
        return false;
    }
    const std::string body = contents.substr(kFileMagic.size());
    // Check the whole file first, so that a damaged file changes nothing.
    const std::vector<SimStateProbe> unchanged(probes.size(), SimStateProbe{nullptr, nullptr});
    std::string others;
    if (!parse(body, unchanged, others)) {
        error = describe(path, "is damaged or incomplete");
        return false;
    }
    parse(body, probes, otherProbes);
    return true;
}

SimStateUse::~SimStateUse() {
    platform::closeLockFile(lockFd_);  // releases the lock
}

bool SimStateUse::acquire(const std::filesystem::path& path, std::chrono::milliseconds waitLimit,
                          std::string& error, const std::function<void()>& waiting) {
    if (const std::string problem = notARegularFile(path); !problem.empty()) {
        error = describe(path, problem);
        return false;
    }
    // The lock belongs to the file the links name, so that every name of it shares the lock.
    std::error_code resolveError;
    const std::filesystem::path named = fileNamedBy(path.string());
    std::filesystem::path lockPath = std::filesystem::weakly_canonical(named, resolveError);
    if (resolveError) lockPath = named;
    lockPath += ".lock";
    std::string problem;
    const int fd = platform::openLockFile(lockPath.string(), problem);
    if (fd < 0) {
        error = describe(path, "its lock file " + lockPath.string() +
                                   " cannot be opened: " + problem);
        return false;
    }
    const auto giveUp = std::chrono::steady_clock::now() + waitLimit;
    bool announced = false;
    for (;;) {
        const platform::LockAttempt attempt = platform::tryLockFile(fd, problem);
        if (attempt == platform::LockAttempt::Locked) break;
        if (attempt == platform::LockAttempt::Failed) {
            error = describe(path, "cannot be locked: " + problem);
            platform::closeLockFile(fd);
            return false;
        }
        if (!announced && waiting) waiting();
        announced = true;
        if (std::chrono::steady_clock::now() >= giveUp) {
            error = describe(path, "in use by another process");
            platform::closeLockFile(fd);
            return false;
        }
        std::this_thread::sleep_for(kLockRetry);
    }
    platform::closeLockFile(lockFd_);
    lockFd_ = fd;
    return true;
}

}  // namespace kelm
