/*
 * Builds a small ELF file in memory from a list of segments: one header, then a table with one
 * entry per segment, then the segments' bytes in the same order.
 */
#include "tests/support/elf_builder.h"

#include <cstring>

namespace kelm::test {

using namespace elf;

std::vector<std::uint8_t> makeElf(const std::vector<ElfSegment>& segments) {
    Elf32_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_ARM;
    header.e_version = EV_CURRENT;
    // Execution starts at the first segment's address; an empty list gives a file of just the
    // header.
    header.e_entry = segments.empty() ? 0 : segments.front().paddr;
    header.e_phoff = sizeof(Elf32_Ehdr);
    header.e_ehsize = sizeof(Elf32_Ehdr);
    header.e_phentsize = sizeof(Elf32_Phdr);
    header.e_phnum = static_cast<Elf32_Half>(segments.size());

    std::vector<std::uint8_t> file(sizeof header);
    std::memcpy(file.data(), &header, sizeof header);
    // Bytes begin after the whole table: with two segments 52 + 2 * 32 = 116, and if the first
    // holds 8 bytes the second starts at 124.
    std::uint32_t offset = sizeof(Elf32_Ehdr) + segments.size() * sizeof(Elf32_Phdr);
    for (const ElfSegment& segment : segments) {
        Elf32_Phdr program{};
        program.p_type = segment.type;
        program.p_offset = offset;
        program.p_vaddr = program.p_paddr = segment.paddr;
        program.p_filesz = program.p_memsz = static_cast<Elf32_Word>(segment.bytes.size());
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&program);
        file.insert(file.end(), raw, raw + sizeof program);
        offset += program.p_filesz;
    }
    for (const ElfSegment& segment : segments) {
        file.insert(file.end(), segment.bytes.begin(), segment.bytes.end());
    }
    return file;
}

}  // namespace kelm::test
