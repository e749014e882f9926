#pragma once

#include <cstdint>
#include <span>

#include "project/image_read.h"
#include "project/image_scratch.h"

namespace kelm {

// Reads a linked 32-bit little-endian ELF program for 32-bit ARM into `image`: each loadable
// segment's bytes held in the file (p_filesz of them) at its physical address (p_paddr), whose
// top byte, taken from the lowest such address, gives `imageStart`. A segment outside the image
// area, one that overlaps another with different bytes (the one at the higher address, or later
// in the table, is named), one that reaches beyond the end of the file, a program for another
// machine, a file that is not such an ELF file or is cut short, and one without loadable bytes
// are refused, naming the segment ("segment 1 at 0x08000070: …", numbered from 0 as in the
// program header table); the caller then discards `image`. `content` is the whole file; the
// program header table may lie anywhere in it, aligned or not. The time taken grows with the
// number of segments as a sort does, not with its square.
ImageReadResult readElfImage(std::span<std::uint8_t> content, ImageScratch& image);

}  // namespace kelm
