#pragma once

#include <algorithm>
#include <cstdint>

#include "project/kelm_programmer_doc.h"
#include "project/project_record.h"

namespace kelm::benchmarks {

// The size of the image the Download benchmarks program.
inline constexpr std::uint32_t kDownloadImageSize = 0x10000;

// A project holding a full image of `size` bytes (a multiple of 1024) at the flash base,
// every page marked and the run address at its start.
inline void fillDownloadProject(CKelmProgrammerDoc& document,
                                std::uint32_t size = kDownloadImageSize) {
    RecordView record = document.record();
    for (std::uint32_t i = 0; i < size; ++i) {
        record.image()[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    std::fill_n(record.at(layout::kPageMap), size / 128 / 8, 0xFF);
    record.set(field::imageStart, 0x08000000);
    record.set(field::imageSize, size);
    record.set(field::runAddress, 0x08000000);
}

}  // namespace kelm::benchmarks
