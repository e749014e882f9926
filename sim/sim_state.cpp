#include "sim/sim_state.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace kelm {
namespace {

constexpr std::string_view kFileMagic = "KELMSIMSTATE1\n";

std::string describe(const std::filesystem::path& path, const std::string& what) {
    return "Simulator state file " + path.string() + ": " + what;
}

// Reads the chip and the store from `bytes` (without the file's magic) into the given objects.
bool parse(const std::string& bytes, SimulatedChip& chip, SimulatedStore& store) {
    std::istringstream in(bytes);
    return chip.load(in) && store.load(in) && in.peek() == std::char_traits<char>::eof();
}

}  // namespace

bool saveSimState(const std::filesystem::path& path, const SimulatedChip& chip,
                  const SimulatedStore& store, std::string& error) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = describe(temporary, std::string("cannot be created: ") + std::strerror(errno));
            return false;
        }
        out.write(kFileMagic.data(), static_cast<std::streamsize>(kFileMagic.size()));
        chip.save(out);
        store.save(out);
        out.flush();
        if (!out) {
            error = describe(temporary, "cannot be written");
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code renameError;
    std::filesystem::rename(temporary, path, renameError);
    if (renameError) {
        error = describe(path, "cannot be replaced: " + renameError.message());
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

bool loadSimState(const std::filesystem::path& path, SimulatedChip& chip, SimulatedStore& store,
                  std::string& error) {
    std::error_code existsError;
    if (!std::filesystem::exists(path, existsError) && !existsError) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = describe(path, std::string("cannot be opened: ") + std::strerror(errno));
        return false;
    }
    const std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = describe(path, "cannot be read");
        return false;
    }
    if (contents.compare(0, kFileMagic.size(), kFileMagic) != 0) {
        error = describe(path, "is not a simulator state file");
        return false;
    }
    const std::string body = contents.substr(kFileMagic.size());
    // Check the whole file on scratch objects first, so that a damaged file changes nothing.
    SimulatedChip scratchChip;
    SimulatedStore scratchStore;
    if (!parse(body, scratchChip, scratchStore)) {
        error = describe(path, "is damaged or incomplete");
        return false;
    }
    parse(body, chip, store);
    return true;
}

}  // namespace kelm
