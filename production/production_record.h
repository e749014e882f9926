#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/operations.h"
#include "common/result_codes.h"
#include "engine/engine_host.h"
#include "engine/run_record.h"
#include "engine/runner_state.h"
#include "engine/station_names.h"
#include "project/project_record.h"

namespace kelm {

// Whether a run of `operation` gets a line in the production log: the runs that program or
// verify a chip (Download, Program, Verify). A lone Connect or Read is no chip made.
bool recordsProduction(OperationId operation);

// One operation of a chain as the production log records it.
struct ProductionStep {
    std::string operation;  // the log name, e.g. "TargetDownload"
    ResultCode result = Success;
};

// What the production log records of one chip and one chain of operations.
struct ProductionRecord {
    std::chrono::system_clock::time_point time;
    std::string link;     // "swd" or "isp"
    std::string station;  // the probe ("USB-2") or the serial port ("COM101")
    std::optional<ChipUniqueId> uniqueId;
    std::string imageName;
    std::uint32_t imageSize = 0;
    std::uint32_t imageCrc16 = 0;
    std::optional<std::uint32_t> serialNumber;
    std::vector<ProductionStep> steps;
    double seconds = 0;
};

// A serial number as it is taken for a chip: when, by which station, for which chip.
struct SerialIssue {
    std::chrono::system_clock::time_point time;
    std::string link;
    std::string station;
    std::optional<ChipUniqueId> uniqueId;
    std::uint32_t serialNumber = 0;
};

// A chip's unique ID as the records write it: its bytes in upper-case hexadecimal.
std::string uniqueIdText(const ChipUniqueId& id);

// The issue of `number` now, to the chip `uniqueId` on the station of `settings`.
SerialIssue serialIssue(const ConnectionSettings& settings,
                        const std::optional<ChipUniqueId>& uniqueId, std::uint32_t number);

// The firmware a production record names: its file name and its size and CRC as loaded.
struct ProductionImage {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t crc16 = 0;
};

// The image facts of a project record (imageSize, imageCrc16), under `name`.
ProductionImage productionImage(ConstRecordView record, std::string name);

// The record of one chip from the runs made on it, in order (at least one): the time, link
// and station of the first, a step for each, the chip of the last, and the seconds from the
// first run's start to the last one's end.
ProductionRecord productionRecord(std::span<const RunRecord> runs, const ProductionImage& image,
                                  std::optional<std::uint32_t> serialNumber = std::nullopt);

}  // namespace kelm
