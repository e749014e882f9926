// Arbitrary text through the Intel HEX reader: line by line through parseHexLine, and as a whole
// file through readHexText into a scratch image of the 2 MB image area.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "project/hex_reader.h"
#include "project/image_scratch.h"
#include "project/project_record.h"
#include "project/text_lines.h"

namespace {

using kelm::ImageReadResult;
using kelm::HexRecord;

void parseEveryLine(std::string_view text) {
    kelm::TextLines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (line.empty()) continue;
        HexRecord record;
        const std::string why = kelm::parseHexLine(line, record);
        // A decoded record never claims more data than its line holds: count, address, type,
        // data and checksum, two digits each, with the colons left out.
        const auto digits = static_cast<std::size_t>(
            line.size() - static_cast<std::size_t>(std::count(line.begin(), line.end(), ':')));
        if (why.empty() && digits < 2 * (5u + record.count())) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    parseEveryLine(text);

    kelm::ImageScratch image(kelm::layout::kImageCapacity);
    const ImageReadResult result = kelm::readHexText(text, image);
    // Success and failure are told apart consistently: a failure always says why and where.
    if (result.ok != result.error.empty()) std::abort();
    if (result.ok != (result.badLine == 0)) std::abort();
    if (image.used().size() > image.capacity()) std::abort();
    if ((result.imageStart & 0x00FFFFFFu) != 0) std::abort();
    return 0;
}
