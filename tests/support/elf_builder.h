#pragma once

#include "project/elf_format.h"

#include <cstdint>
#include <vector>

namespace kelm::test {

// One segment of an ELF file made for a test: its bytes at a physical address.
struct ElfSegment {
    std::uint32_t paddr;
    std::vector<std::uint8_t> bytes;
    std::uint32_t type = elf::PT_LOAD;
};

// A linked 32-bit little-endian ELF file (an ARM executable) as a linker lays it out: header,
// program headers, then each segment's bytes.
std::vector<std::uint8_t> makeElf(const std::vector<ElfSegment>& segments);

}  // namespace kelm::test
