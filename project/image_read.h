#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "project/file_kind.h"
#include "project/image_scratch.h"

namespace kelm {

// What reading a firmware file (HEX, S-record or ELF) into a scratch image gave.
struct ImageReadResult {
    bool ok = false;
    std::size_t badLine = 0;       // 1-based number of the line that stopped the reading, 0 if none
    std::string error;             // why the reading stopped
    std::uint32_t imageStart = 0;  // the address of the image area's first byte
    // The entry point the file names (S-record S7/S8/S9, ELF e_entry), when it names one. It is
    // checked and reported, not stored: a run starts at the first page holding data.
    std::optional<std::uint32_t> entryPoint;
};

// A refusal before any line was read: the file itself, say, cannot be read.
ImageReadResult imageReadFailed(std::string error);

// A reader of a file's whole content into `image`.
using ImageContentReader = ImageReadResult (*)(std::span<std::uint8_t> content,
                                               ImageScratch& image);

// Reads the whole file `path` (at most kLargestTextFile bytes) at once and hands it to `reader`.
ImageReadResult readImageFileWith(const std::string& path, ImageContentReader reader,
                                  ImageScratch& image);

// True for the kinds read into the image by a reader of their own: .hex, S-record and ELF.
bool isImageFileKind(FileKind kind);

// Reads `path` of such a kind with its reader.
ImageReadResult readImageFile(const std::string& path, FileKind kind, ImageScratch& image);

}  // namespace kelm
