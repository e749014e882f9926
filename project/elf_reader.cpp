#include "project/elf_reader.h"

#include <elf.h>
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
    std::size_t offset = 0;  // in the image area, once placed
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

// The loadable segments of `elf` with bytes in the file, or why they cannot be had.
std::string loadableSegments(Elf* elf, std::span<const std::uint8_t> content,
                             std::vector<Segment>& segments) {
    const Elf32_Ehdr* header = elf32_getehdr(elf);
    if (header == nullptr) return "the ELF header cannot be read: " + libelfError();
    if (header->e_phnum == 0) {
        return "the ELF file has no program headers: it is not a linked program";
    }
    if (header->e_phentsize != sizeof(Elf32_Phdr)) {
        return formatText("the program headers are %u bytes long, not %zu", header->e_phentsize,
                          sizeof(Elf32_Phdr));
    }
    std::size_t count = header->e_phnum;
    // So many headers that their number is kept in the first section header.
    if (header->e_phnum == PN_XNUM && elf_getphdrnum(elf, &count) != 0) {
        return "the program header table cannot be read: " + libelfError();
    }
    const std::uint64_t tableEnd = std::uint64_t{header->e_phoff} + count * sizeof(Elf32_Phdr);
    if (tableEnd > content.size()) {
        return formatText(
            "the ELF file is cut short: its program header table ends at byte "
            "%llu of %zu",
            static_cast<unsigned long long>(tableEnd), content.size());
    }
    const Elf32_Phdr* table = elf32_getphdr(elf);
    if (table == nullptr) return "the program header table cannot be read: " + libelfError();

    for (std::size_t i = 0; i < count; ++i) {
        const Elf32_Phdr& program = table[i];
        if (program.p_type != PT_LOAD || program.p_filesz == 0) continue;
        Segment segment{i, program.p_paddr, {}};
        const std::uint64_t end = std::uint64_t{program.p_offset} + program.p_filesz;
        if (end > content.size()) {
            return formatText(
                "%s: its 0x%X bytes reach beyond the end of the file (byte %llu of "
                "%zu): the file is cut short",
                segmentName(segment).c_str(), program.p_filesz,
                static_cast<unsigned long long>(end), content.size());
        }
        segment.bytes = content.subspan(program.p_offset, program.p_filesz);
        segments.push_back(segment);
    }
    if (segments.empty()) return "the ELF file has no loadable segment with bytes in the file";
    return {};
}

// Places `segment` in `image` unless it falls outside the area or overlaps a segment placed
// before with different bytes; returns why not.
std::string placeSegment(Segment& segment, const std::vector<Segment>& placed, ImageArea& area,
                         ImageScratch& image) {
    const std::optional<std::size_t> offset = area.offsetOf(segment.address, segment.bytes.size());
    if (!offset) {
        return formatText("%s: its 0x%zX bytes fall outside %s", segmentName(segment).c_str(),
                          segment.bytes.size(), area.describe().c_str());
    }
    segment.offset = *offset;
    const std::size_t end = segment.offset + segment.bytes.size();
    for (const Segment& earlier : placed) {
        const std::size_t from = std::max(segment.offset, earlier.offset);
        const std::size_t to = std::min(end, earlier.offset + earlier.bytes.size());
        if (from >= to) continue;
        // The scratch image holds the earlier segments' bytes, all equal where they overlap.
        if (std::memcmp(image.used().data() + from, segment.bytes.data() + (from - segment.offset),
                        to - from) != 0) {
            return formatText("%s: it overlaps %s with different bytes",
                              segmentName(segment).c_str(), segmentName(earlier).c_str());
        }
    }
    image.place(segment.offset, segment.bytes);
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

    std::vector<Segment> segments;
    problem = loadableSegments(elf.get(), content, segments);
    if (!problem.empty()) return imageReadFailed(std::move(problem));

    ImageArea area(image.capacity());
    area.fixAround(std::min_element(segments.begin(), segments.end(), [](auto& a, auto& b) {
                       return a.address < b.address;
                   })->address);
    std::vector<Segment> placed;
    for (Segment& segment : segments) {
        problem = placeSegment(segment, placed, area, image);
        if (!problem.empty()) return imageReadFailed(std::move(problem));
        placed.push_back(segment);
    }

    ImageReadResult result;
    result.ok = true;
    result.imageStart = area.start();
    result.entryPoint = elf32_getehdr(elf.get())->e_entry;
    return result;
}

}  // namespace kelm
