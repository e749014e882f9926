// Arbitrary text through the Motorola S-record reader: line by line through parseSrecLine, and
// as a whole file through readSrecText into a scratch image of the 2 MB image area.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "project/image_scratch.h"
#include "project/project_record.h"
#include "project/srec_reader.h"
#include "project/text_lines.h"

namespace {

void parseEveryLine(std::string_view text) {
    kelm::TextLines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (line.empty()) continue;
        kelm::SrecRecord record;
        const std::string why = kelm::parseSrecLine(line, record);
        if (!why.empty()) continue;
        // A decoded record holds exactly what its line holds: "S", the type, then count,
        // address, data and checksum, two digits each.
        const std::size_t bytes = 1 + record.addressLength() + record.data().size() + 1;
        if (bytes != 1u + record.count() || line.size() != 2 + 2 * bytes) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    parseEveryLine(text);

    kelm::ImageScratch image(kelm::layout::kImageCapacity);
    const kelm::ImageReadResult result = kelm::readSrecText(text, image);
    // Success and failure are told apart consistently: a failure always says why and where.
    if (result.ok != result.error.empty()) std::abort();
    if (result.ok != (result.badLine == 0)) std::abort();
    if (image.used().size() > image.capacity()) std::abort();
    if ((result.imageStart & 0x00FFFFFFu) != 0) std::abort();
    return 0;
}
