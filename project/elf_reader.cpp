#include "project/elf_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "common/byte_order.h"
#include "common/text_format.h"
#include "project/elf_format.h"
#include "project/image_area.h"

namespace kelm {
namespace {

using namespace elf;

// The header fields the reader uses, taken byte by byte (the file needs no alignment).
struct FileHeader {
    Elf32_Half machine = 0;
    Elf32_Addr entry = 0;
    Elf32_Off phoff = 0;
    Elf32_Off shoff = 0;
    Elf32_Half phentsize = 0;
    Elf32_Half phnum = 0;
};

struct ProgramHeader {
    Elf32_Word type = 0;
    Elf32_Off offset = 0;
    Elf32_Addr paddr = 0;
    Elf32_Word filesz = 0;
};

// The caller has checked that the whole header lies in `content`.
FileHeader readFileHeader(std::span<const std::uint8_t> content) {
    const std::uint8_t* bytes = content.data();
    FileHeader header;
    header.machine = loadLe16(bytes + offsetof(Elf32_Ehdr, e_machine));
    header.entry = loadLe32(bytes + offsetof(Elf32_Ehdr, e_entry));
    header.phoff = loadLe32(bytes + offsetof(Elf32_Ehdr, e_phoff));
    header.shoff = loadLe32(bytes + offsetof(Elf32_Ehdr, e_shoff));
    header.phentsize = loadLe16(bytes + offsetof(Elf32_Ehdr, e_phentsize));
    header.phnum = loadLe16(bytes + offsetof(Elf32_Ehdr, e_phnum));
    return header;
}

// `entry` points at a whole program header in the file.
ProgramHeader readProgramHeader(const std::uint8_t* entry) {
    ProgramHeader program;
    program.type = loadLe32(entry + offsetof(Elf32_Phdr, p_type));
    program.offset = loadLe32(entry + offsetof(Elf32_Phdr, p_offset));
    program.paddr = loadLe32(entry + offsetof(Elf32_Phdr, p_paddr));
    program.filesz = loadLe32(entry + offsetof(Elf32_Phdr, p_filesz));
    return program;
}

// A loadable segment with bytes in the file.
struct Segment {
    std::size_t index;  // in the program header table
    std::uint32_t address;
    std::span<const std::uint8_t> bytes;
    std::uint64_t fileOffset = 0;
    std::size_t offset = 0;  // in the image area, once placed

    std::size_t end() const { return offset + bytes.size(); }
    // Segments that take their bytes from the same place in the file for the same place in
    // the image hold the same bytes wherever they overlap.
    std::int64_t fileShift() const {
        return static_cast<std::int64_t>(fileOffset) - static_cast<std::int64_t>(offset);
    }
};

std::string segmentName(const Segment& segment) {
    return formatText("segment %zu at 0x%08X", segment.index, segment.address);
}

// Why the identification bytes do not announce a 32-bit little-endian ELF file; empty when
// they do.
std::string identificationProblem(std::span<const std::uint8_t> content) {
    constexpr const char* kWanted = "a 32-bit little-endian ELF file is needed";
    if (content.size() < SELFMAG || std::memcmp(content.data(), ELFMAG, SELFMAG) != 0) {
        return "the file is not an ELF file";
    }
    if (content.size() < sizeof(Elf32_Ehdr)) {
        return formatText("the ELF file is cut short: it ends within its %zu-byte header",
                          sizeof(Elf32_Ehdr));
    }
    if (content[EI_CLASS] != ELFCLASS32) {
        return formatText("the ELF file is not 32-bit (class %u); %s", content[EI_CLASS], kWanted);
    }
    if (content[EI_DATA] != ELFDATA2LSB) {
        return formatText("the ELF file is not little-endian (data encoding %u); %s",
                          content[EI_DATA], kWanted);
    }
    return {};
}

// The name of the machines a program is most often built for by mistake; nothing for others.
const char* machineName(unsigned machine) {
    switch (machine) {
        case EM_NONE: return "no machine";
        case EM_SPARC: return "SPARC";
        case EM_386: return "Intel 80386";
        case EM_68K: return "Motorola 68000";
        case EM_MIPS: return "MIPS";
        case EM_PPC: return "PowerPC";
        case EM_SH: return "SuperH";
        case EM_AVR: return "AVR";
        case EM_MSP430: return "MSP430";
        case EM_X86_64: return "x86-64";
        case EM_XTENSA: return "Xtensa";
        case EM_AARCH64: return "64-bit ARM (AArch64)";
        case EM_RISCV: return "RISC-V";
        default: return nullptr;
    }
}

// Why a program for `machine` cannot run on the chip; empty for 32-bit ARM.
std::string machineProblem(unsigned machine) {
    if (machine == EM_ARM) return {};
    const char* name = machineName(machine);
    const std::string which = name != nullptr ? formatText("machine %u, %s", machine, name)
                                              : formatText("machine %u", machine);
    return formatText("the ELF file is a program for another machine (%s); the chip needs a "
                      "32-bit ARM program (machine %u)",
                      which.c_str(), static_cast<unsigned>(EM_ARM));
}

// The number of program headers: e_phnum, or, when there are too many for it, the first
// section header's sh_info; why it cannot be had.
std::string programHeaderCount(const FileHeader& header, std::span<const std::uint8_t> content,
                               std::size_t& count) {
    count = header.phnum;
    if (header.phnum != PN_XNUM || header.shoff == 0) return {};
    const std::uint64_t end = std::uint64_t{header.shoff} + sizeof(Elf32_Shdr);
    if (end > content.size()) {
        return formatText(
            "the ELF file is cut short: its first section header, which holds the number of "
            "program headers, ends at byte %llu of %zu",
            static_cast<unsigned long long>(end), content.size());
    }
    count = loadLe32(content.data() + header.shoff + offsetof(Elf32_Shdr, sh_info));
    return {};
}

// The loadable segments with bytes in the file, or why they cannot be had. The program header
// table may lie anywhere in the file.
std::string loadableSegments(const FileHeader& header, std::span<const std::uint8_t> content,
                             std::vector<Segment>& segments) {
    if (std::string problem = machineProblem(header.machine); !problem.empty()) return problem;
    if (header.phnum == 0) {
        return "the ELF file has no program headers: it is not a linked program";
    }
    if (header.phentsize != sizeof(Elf32_Phdr)) {
        return formatText("the program headers are %u bytes long, not %zu", header.phentsize,
                          sizeof(Elf32_Phdr));
    }
    std::size_t count = 0;
    if (std::string problem = programHeaderCount(header, content, count); !problem.empty()) {
        return problem;
    }
    const std::uint64_t tableEnd =
        std::uint64_t{header.phoff} + std::uint64_t{count} * sizeof(Elf32_Phdr);
    if (tableEnd > content.size()) {
        return formatText(
            "the ELF file is cut short: its program header table ends at byte "
            "%llu of %zu",
            static_cast<unsigned long long>(tableEnd), content.size());
    }

    for (std::size_t i = 0; i < count; ++i) {
        const ProgramHeader program =
            readProgramHeader(content.data() + header.phoff + i * sizeof(Elf32_Phdr));
        if (program.type != PT_LOAD || program.filesz == 0) continue;
        Segment segment{i, program.paddr, {}, program.offset};
        const std::uint64_t end = std::uint64_t{program.offset} + program.filesz;
        if (end > content.size()) {
            return formatText(
                "%s: its 0x%llX bytes reach beyond the end of the file (byte %llu of "
                "%zu): the file is cut short",
                segmentName(segment).c_str(), static_cast<unsigned long long>(program.filesz),
                static_cast<unsigned long long>(end), content.size());
        }
        segment.bytes = content.subspan(program.offset, program.filesz);
        segments.push_back(segment);
    }
    if (segments.empty()) return "the ELF file has no loadable segment with bytes in the file";
    return {};
}

// Finds every segment's place in the image area, in the order of the table; why one has none.
std::string locateSegments(std::vector<Segment>& segments, ImageArea& area) {
    area.fixAround(std::min_element(segments.begin(), segments.end(), [](auto& a, auto& b) {
                       return a.address < b.address;
                   })->address);
    for (Segment& segment : segments) {
        const std::optional<std::size_t> offset =
            area.offsetOf(segment.address, segment.bytes.size());
        if (!offset) {
            return formatText("%s: its 0x%zX bytes fall outside %s", segmentName(segment).c_str(),
                              segment.bytes.size(), area.describe().c_str());
        }
        segment.offset = *offset;
    }
    return {};
}

// Places the segments in `image` in the order of their addresses, unless one overlaps an
// earlier one with different bytes; returns why not. Of the segments placed before, the one
// reaching furthest covers all of a new segment's overlap (they all start at or below it), so
// each segment is compared with that one only, and only the bytes beyond it are written.
std::string placeSegments(std::vector<Segment>& segments, ImageScratch& image) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.offset < b.offset; });
    const Segment* furthest = nullptr;
    for (const Segment& segment : segments) {
        std::size_t overlapEnd = segment.offset;
        if (furthest != nullptr && furthest->end() > segment.offset) {
            overlapEnd = std::min(segment.end(), furthest->end());
            const std::size_t length = overlapEnd - segment.offset;
            if (segment.fileShift() != furthest->fileShift() &&
                std::memcmp(image.used().data() + segment.offset, segment.bytes.data(), length) !=
                    0) {
                return formatText("%s: it overlaps %s with different bytes",
                                  segmentName(segment).c_str(), segmentName(*furthest).c_str());
            }
        }
        const std::size_t skipped = overlapEnd - segment.offset;
        image.place(overlapEnd, segment.bytes.subspan(skipped));
        if (furthest == nullptr || segment.end() > furthest->end()) furthest = &segment;
    }
    return {};
}

}  // namespace

ImageReadResult readElfImage(std::span<std::uint8_t> content, ImageScratch& image) {
    std::string problem = identificationProblem(content);
    if (!problem.empty()) return imageReadFailed(std::move(problem));
    const FileHeader header = readFileHeader(content);
    std::vector<Segment> segments;
    problem = loadableSegments(header, content, segments);
    if (!problem.empty()) return imageReadFailed(std::move(problem));

    ImageArea area(image.capacity());
    problem = locateSegments(segments, area);
    if (problem.empty()) problem = placeSegments(segments, image);
    if (!problem.empty()) return imageReadFailed(std::move(problem));

    ImageReadResult result;
    result.ok = true;
    result.imageStart = area.start();
    result.entryPoint = header.entry;
    return result;
}

}  // namespace kelm
