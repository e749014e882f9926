#pragma once

#include <cstddef>
#include <cstdint>

// The parts of the ELF format that a linked 32-bit program is read by: the file header, the
// program headers and the first section header (which holds the program header count when
// there are too many for the file header). The structures have the layout of the file, so a
// program can build a file by copying them out on a little-endian machine; the reader itself
// takes every field byte by byte.
namespace kelm::elf {

using Elf32_Half = std::uint16_t;
using Elf32_Word = std::uint32_t;
using Elf32_Addr = std::uint32_t;
using Elf32_Off = std::uint32_t;

inline constexpr std::size_t EI_NIDENT = 16;
inline constexpr char ELFMAG[] = "\177ELF";
inline constexpr std::size_t SELFMAG = 4;
inline constexpr std::size_t EI_CLASS = 4;
inline constexpr std::size_t EI_DATA = 5;
inline constexpr std::size_t EI_VERSION = 6;
inline constexpr std::uint8_t ELFCLASS32 = 1;
inline constexpr std::uint8_t ELFCLASS64 = 2;
inline constexpr std::uint8_t ELFDATA2LSB = 1;
inline constexpr std::uint8_t ELFDATA2MSB = 2;
inline constexpr std::uint8_t EV_CURRENT = 1;
inline constexpr Elf32_Half ET_EXEC = 2;

inline constexpr Elf32_Half EM_NONE = 0;
inline constexpr Elf32_Half EM_SPARC = 2;
inline constexpr Elf32_Half EM_386 = 3;
inline constexpr Elf32_Half EM_68K = 4;
inline constexpr Elf32_Half EM_MIPS = 8;
inline constexpr Elf32_Half EM_PPC = 20;
inline constexpr Elf32_Half EM_ARM = 40;
inline constexpr Elf32_Half EM_SH = 42;
inline constexpr Elf32_Half EM_X86_64 = 62;
inline constexpr Elf32_Half EM_AVR = 83;
inline constexpr Elf32_Half EM_XTENSA = 94;
inline constexpr Elf32_Half EM_MSP430 = 105;
inline constexpr Elf32_Half EM_AARCH64 = 183;
inline constexpr Elf32_Half EM_RISCV = 243;

inline constexpr Elf32_Word PT_NULL = 0;
inline constexpr Elf32_Word PT_LOAD = 1;
inline constexpr Elf32_Word PT_NOTE = 4;
// e_phnum when the count is kept in the first section header's sh_info.
inline constexpr Elf32_Half PN_XNUM = 0xFFFF;

struct Elf32_Ehdr {
    std::uint8_t e_ident[EI_NIDENT];
    Elf32_Half e_type;
    Elf32_Half e_machine;
    Elf32_Word e_version;
    Elf32_Addr e_entry;
    Elf32_Off e_phoff;
    Elf32_Off e_shoff;
    Elf32_Word e_flags;
    Elf32_Half e_ehsize;
    Elf32_Half e_phentsize;
    Elf32_Half e_phnum;
    Elf32_Half e_shentsize;
    Elf32_Half e_shnum;
    Elf32_Half e_shstrndx;
};

struct Elf32_Phdr {
    Elf32_Word p_type;
    Elf32_Off p_offset;
    Elf32_Addr p_vaddr;
    Elf32_Addr p_paddr;
    Elf32_Word p_filesz;
    Elf32_Word p_memsz;
    Elf32_Word p_flags;
    Elf32_Word p_align;
};

struct Elf32_Shdr {
    Elf32_Word sh_name;
    Elf32_Word sh_type;
    Elf32_Word sh_flags;
    Elf32_Addr sh_addr;
    Elf32_Off sh_offset;
    Elf32_Word sh_size;
    Elf32_Word sh_link;
    Elf32_Word sh_info;
    Elf32_Word sh_addralign;
    Elf32_Word sh_entsize;
};

static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf32_Phdr) == 32 && sizeof(Elf32_Shdr) == 40,
              "the structures have the layout of the file");

}  // namespace kelm::elf
