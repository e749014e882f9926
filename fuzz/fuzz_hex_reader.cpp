// Arbitrary text through the Intel HEX reader: line by line through parseHexLine, and as a whole
// file through readHexFile into the 2 MB image area.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "project/hex_reader.h"
#include "project/project_record.h"

namespace {

using kelm::HexReadResult;
using kelm::HexRecord;

// The input as a file the reader can open by name: an anonymous in-memory file, rewritten for
// every input and opened through its /proc/self/fd path.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("fuzz-hex", 0)) {
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }

    void fill(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = ::pwrite(fd_, data + written, size - written,
                                       static_cast<off_t>(written));
            if (n <= 0) std::abort();
            written += static_cast<std::size_t>(n);
        }
    }

    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

void parseEveryLine(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        HexRecord record;
        const std::string why = kelm::parseHexLine(line, record);
        // A decoded record never claims more data than its line holds: count, address, type,
        // data and checksum, two digits each, with the colons left out.
        const auto digits = static_cast<std::size_t>(
            line.size() - static_cast<std::size_t>(std::count(line.begin(), line.end(), ':')));
        if (why.empty() && digits < 2 * (5u + record.count)) std::abort();
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    static std::vector<std::uint8_t> image(kelm::layout::kImageCapacity, 0xFF);

    parseEveryLine(std::string_view(reinterpret_cast<const char*>(data), size));

    file.fill(data, size);
    const HexReadResult result = kelm::readHexFile(file.path(), image);
    // Success and failure are told apart consistently: a failure always says why.
    if (result.ok != result.error.empty()) std::abort();
    if (result.ok && result.badLine != 0) std::abort();
    return 0;
}
