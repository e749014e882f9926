#include "project/elf_reader.h"

#include <elf.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/text_format.h"
#include "project/image_area.h"

namespace kelm {
namespace {

struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

bool libelfReady() {
    static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
    return ready;
}

std::string libelfError() {
    const char* message = elf_errmsg(-1);
    return message != nullptr ? message : "unknown error";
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

// The loadable segments of `elf` with bytes in the file, or why they cannot be had. The
// headers are copied out of the file by libelf, wherever the table lies in it.
std::string loadableSegments(Elf* elf, const GElf_Ehdr& header,
                             std::span<const std::uint8_t> content,
                             std::vector<Segment>& segments) {
    if (std::string problem = machineProblem(header.e_machine); !problem.empty()) return problem;
    if (header.e_phnum == 0) {
        return "the ELF file has no program headers: it is not a linked program";
    }
    if (header.e_phentsize != sizeof(Elf32_Phdr)) {
        return formatText("the program headers are %u bytes long, not %zu", header.e_phentsize,
                          sizeof(Elf32_Phdr));
    }
    std::size_t count = header.e_phnum;
    // So many headers that their number is kept in the first section header.
    if (header.e_phnum == PN_XNUM && elf_getphdrnum(elf, &count) != 0) {
        return "the program header table cannot be read: " + libelfError();
    }
    const std::uint64_t tableEnd = header.e_phoff + std::uint64_t{count} * sizeof(Elf32_Phdr);
    if (tableEnd > content.size()) {
        return formatText(
            "the ELF file is cut short: its program header table ends at byte "
            "%llu of %zu",
            static_cast<unsigned long long>(tableEnd), content.size());
    }

    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr program;
        if (gelf_getphdr(elf, static_cast<int>(i), &program) == nullptr) {
            return "the program header table cannot be read: " + libelfError();
        }
        if (program.p_type != PT_LOAD || program.p_filesz == 0) continue;
        Segment segment{i, static_cast<std::uint32_t>(program.p_paddr), {}, program.p_offset};
        const std::uint64_t end = program.p_offset + program.p_filesz;
        if (end > content.size()) {
            return formatText(
                "%s: its 0x%llX bytes reach beyond the end of the file (byte %llu of "
                "%zu): the file is cut short",
                segmentName(segment).c_str(), static_cast<unsigned long long>(program.p_filesz),
                static_cast<unsigned long long>(end), content.size());
        }
        segment.bytes = content.subspan(program.p_offset, program.p_filesz);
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
    if (!libelfReady()) return imageReadFailed("the ELF library cannot be used: " + libelfError());
    const ElfHandle elf(elf_memory(reinterpret_cast<char*>(content.data()), content.size()));
    if (elf == nullptr || elf_kind(elf.get()) != ELF_K_ELF) {
        return imageReadFailed("the ELF file cannot be read: " + libelfError());
    }

    GElf_Ehdr header;
    if (gelf_getehdr(elf.get(), &header) == nullptr) {
        return imageReadFailed("the ELF header cannot be read: " + libelfError());
    }
    std::vector<Segment> segments;
    problem = loadableSegments(elf.get(), header, content, segments);
    if (!problem.empty()) return imageReadFailed(std::move(problem));

    ImageArea area(image.capacity());
    problem = locateSegments(segments, area);
    if (problem.empty()) problem = placeSegments(segments, image);
    if (!problem.empty()) return imageReadFailed(std::move(problem));

    ImageReadResult result;
    result.ok = true;
    result.imageStart = area.start();
    result.entryPoint = static_cast<std::uint32_t>(header.e_entry);
    return result;
}

}  // namespace kelm
