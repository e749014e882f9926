/*
 * Reads which protections a project's option bytes turn on and words them as a question for the
 * user. The question is built in stages: first whether the operation writes option bytes at all,
 * then the list of protections, then the joined sentence. An empty text from either of the first
 * two checks means there is nothing to ask. The project record is only read.
 */
#include "engine/protection_question.h"

#include <algorithm>
#include <array>

#include "common/text_format.h"
#include "project/option_bytes.h"

namespace kelm {
namespace {

constexpr std::uint32_t kSectorBase = 0x08000000;
constexpr std::uint32_t kSectorSize = 0x1000;

}  // namespace

std::vector<std::string> protectionsInOptionBytes(ConstRecordView record) {
    // The block view takes a span of writable bytes while the record is read-only, so it works on
    // a local copy, which must outlive it.
    std::array<std::uint8_t, field::kOptionBytesLength> bytes{};
    const auto source = record.optionBytes();
    std::copy(source.begin(), source.end(), bytes.begin());
    const OptionByteBlock block{std::span<std::uint8_t, field::kOptionBytesLength>(bytes)};

    std::vector<std::string> protections;
    if (block.choice(OptionField::Rdp) != 0) {
        protections.push_back("read protection (RDP level 1)");
    }
    std::string sectors;
    std::string ranges;
    for (int sector = 0; sector < kProtectableSectors; ++sector) {
        if (!block.sectorProtected(sector)) continue;
        // Sector 5 starts at 0x08005000 and its range ends at 0x08005FFF, the last byte included.
        const std::uint32_t start = kSectorBase + static_cast<std::uint32_t>(sector) * kSectorSize;
        sectors += (sectors.empty() ? "" : ", ") + std::to_string(sector);
        ranges += (ranges.empty() ? "" : ", ") +
                  formatText("0x%08X-0x%08X", start, start + kSectorSize - 1);
    }
    if (!sectors.empty()) {
        // A comma in the list means more than one sector, which selects the plural.
        protections.push_back("write protection of sector" +
                              std::string(sectors.find(',') == std::string::npos ? " " : "s ") +
                              sectors + " (" + ranges + ")");
    }
    return protections;
}

bool programsOptionBytes(OperationId operation, ConstRecordView record) {
    // The dedicated command counts whatever the record's tick says; the tick matters only for a
    // download.
    return operation == TargetProgramOptionBytes ||
           (operation == TargetDownload && record.get(field::doOptionBytes) != 0);
}

std::string protectionsText(ConstRecordView record) {
    const std::vector<std::string> protections = protectionsInOptionBytes(record);
    std::string what;
    for (std::size_t i = 0; i < protections.size(); ++i) {
        // The first text gets no joiner and the last of several gets " and ", so three read "a, b
        // and c".
        what += (i == 0 ? "" : i + 1 == protections.size() ? " and " : ", ") + protections[i];
    }
    return what;
}

std::string protectionQuestion(OperationId operation, ConstRecordView record) {
    if (!programsOptionBytes(operation, record)) return {};
    const std::string what = protectionsText(record);
    if (what.empty()) return {};
    return std::string(operationName(operation)) + " programs option bytes that turn on " + what +
           ".\n\nA read-protected chip cannot be read back, and lifting read protection erases "
           "its flash; a write-protected sector cannot be erased or programmed until its "
           "protection is lifted. Program them?";
}

}  // namespace kelm
