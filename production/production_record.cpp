/*
 * Gathers what is known about a chip from connection settings, run records and the project record
 * into the plain values the production log writes out. The functions share no state;
 * productionRecord does the main work and folds the runs of one chain into a single record.
 */
#include "production/production_record.h"

#include <cstdio>
#include <utility>

namespace kelm {

bool recordsProduction(OperationId operation) {
    return operationHas(operation, RecordsProduction);
}

std::string uniqueIdText(const ChipUniqueId& id) {
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : id) {
        // Pads to two digits, so byte 0x0A gives "0A" and the text is always twice as long as the
        // ID.
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

SerialIssue serialIssue(const ConnectionSettings& settings,
                        const std::optional<ChipUniqueId>& uniqueId, std::uint32_t number) {
    return {std::chrono::system_clock::now(), std::string(linkName(settings.link)),
            stationName(settings), uniqueId, number};
}

ProductionImage productionImage(ConstRecordView record, std::string name) {
    return {std::move(name), record.get(field::imageSize), record.get(field::imageCrc16)};
}

ProductionRecord productionRecord(std::span<const RunRecord> runs, const ProductionImage& image,
                                  std::optional<std::uint32_t> serialNumber) {
    ProductionRecord record;
    record.imageName = image.name;
    record.imageSize = image.size;
    record.imageCrc16 = image.crc16;
    record.serialNumber = serialNumber;
    // Without runs the record keeps only image and serial number; front() and back() below need an
    // element.
    if (runs.empty()) return record;
    const RunRecord& first = runs.front();
    const RunRecord& last = runs.back();
    record.time = first.started;
    record.link = linkName(first.settings.link);
    record.station = stationName(first.settings);
    record.uniqueId = last.uniqueId;
    for (const RunRecord& run : runs) {
        record.steps.push_back({std::string(operationName(run.operation)), run.result});
    }
    // Pauses between runs count: runs from 10 to 12 and 15 to 16 seconds give 6, not 3.
    record.seconds = std::chrono::duration<double>(last.endedSteady - first.startedSteady).count();
    return record;
}

}  // namespace kelm
