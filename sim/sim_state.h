#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "sim/simulated_chip.h"
#include "sim/simulated_store.h"

namespace kelm {

// The simulated chips and offline programmer's stores of a bench kept in one file between
// runs, so that successive runs of a program see the same hardware: probe 0's chip and store,
// then probe 1's, and so on (a bench of one probe has the layout of a single chip's file).

// One probe's chip and store.
struct SimStateProbe {
    SimulatedChip* chip;
    SimulatedStore* store;
};

// Writes every probe's chip and store, and after them `otherProbes` (what loadSimState kept of
// probes beyond these), to `path`, a regular file or none yet (symbolic links are followed):
// first to a temporary file beside it, then renamed over it, so the file always holds one
// moment of the whole bench and a failed save leaves the previous file as it was. False with
// the reason in `error`.
bool saveSimState(const std::filesystem::path& path, std::span<const SimStateProbe> probes,
                  const std::string& otherProbes, std::string& error);

// Loads the probes' chips and stores from `path`, as many as it holds (the others stay as
// they are), and keeps the bytes of the probes it holds beyond these in `otherProbes`, for
// the save. A file that does not exist is no error: nothing changes (the first run of a
// sequence). Anything but a regular file, a file that cannot be read or one that is not a
// complete state file gives false with the reason in `error`, and changes nothing.
bool loadSimState(const std::filesystem::path& path, std::span<const SimStateProbe> probes,
                  std::string& otherProbes, std::string& error);

// One process's use of a state file, from before its load until after its last save: an
// advisory lock (flock) on a lock file beside the state file ("NAME.lock", next to the file
// that symbolic links name), which other processes that use the same state wait for. The lock
// file itself is left in place; it holds nothing. The lock is released on destruction (or when
// the process ends).
// How long a program waits for another process's use of a state file before it gives up.
inline constexpr std::chrono::seconds kSimStateWaitLimit{60};

class SimStateUse {
public:
    SimStateUse() = default;
    ~SimStateUse();
    SimStateUse(const SimStateUse&) = delete;
    SimStateUse& operator=(const SimStateUse&) = delete;

    // Takes `path` for this process. A path that names anything but a regular file (a folder,
    // a FIFO, a device) is refused at once. When another process uses the same state, calls
    // `waiting` once and waits up to `waitLimit` for it (a limit of 0 does not wait); after that
    // the state is refused as "in use". False with the reason in `error`.
    bool acquire(const std::filesystem::path& path, std::chrono::milliseconds waitLimit,
                 std::string& error, const std::function<void()>& waiting = {});

private:
    int lockFd_ = -1;
};

}  // namespace kelm
