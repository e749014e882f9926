// Loading, summarising, saving and reloading project files of full size; reading an ELF file of
// many segments.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "project/elf_format.h"
#include "project/elf_reader.h"
#include "project/image_scratch.h"
#include "project/image_summary.h"
#include "project/kelm_programmer_doc.h"
#include "project/project_file.h"
#include "project/project_record.h"

namespace {

using namespace kelm;
using namespace kelm::elf;

constexpr std::size_t kTwoMegabytes = 0x200000;

// A scratch directory for the files of one benchmark, removed afterwards.
class ScratchDir {
public:
    // mkdtemp writes the chosen name over the six X's, so it needs a writable string. On failure
    // path_ stays empty, which ok() reports and the destructor takes as nothing to remove.
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelm-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // Call only when ok() is true; with an empty path_ the name would fall in the current
    // directory.
    std::string file(const char* name) const { return (path_ / name).string(); }
    bool ok() const { return !path_.empty(); }

private:
    std::filesystem::path path_;
};

// Each 256-byte block holds every byte value once, since 31 is odd, and equals the block before it
// raised by one: byte 0 is 0x00 and byte 256 is 0x01. The pattern repeats after 64 KB.
std::uint8_t patternByte(std::size_t i) {
    return static_cast<std::uint8_t>(i * 31 + (i >> 8));
}

// A HEX file of 2 MB of data at 0x08000000, 32 bytes a line.
void writeHexImage(const std::string& path) {
    std::ofstream out(path);
    for (std::size_t base = 0; base < kTwoMegabytes; base += 0x10000) {
        // Data lines carry just 16 address bits, so each 64 KB begins with a type 04 line giving
        // the upper 16. The checksum makes a line's bytes add up to 0 modulo 256: for base
        // 0x10000, upper is 0x0801, the bytes before the checksum sum to 0x0F and the line is
        // :020000040801F1.
        const unsigned upper = static_cast<unsigned>(0x0800 + base / 0x10000);
        out << formatText(":02000004%04X%02X\n", upper,
                          static_cast<unsigned>(-(2 + 4 + (upper >> 8) + upper) & 0xFF));
        for (std::size_t offset = 0; offset < 0x10000; offset += 32) {
            // Starts with the length and both address bytes; the record type is 0 and adds
            // nothing. On the first line that is 32, the data add 16 modulo 256, and the checksum
            // comes to 0xD0.
            unsigned sum = 32 + (offset >> 8) + (offset & 0xFF);
            std::string line = formatText(":20%04X00", static_cast<unsigned>(offset));
            for (std::size_t i = 0; i < 32; ++i) {
                const std::uint8_t b = patternByte(base + offset + i);
                line += formatText("%02X", b);
                sum += b;
            }
            out << line << formatText("%02X\n", static_cast<unsigned>(-sum & 0xFF));
        }
    }
    out << ":00000001FF\n";
}

// A project whose device has 2 MB of flash, its image full of data.
void fillTwoMegabyteProject(CKelmProgrammerDoc& doc) {
    RecordView r = doc.record();
    // The size goes in before summariseImage, whose work depends on it.
    r.set(field::flashSize, kTwoMegabytes);
    for (std::size_t i = 0; i < kTwoMegabytes; ++i) r.image()[i] = patternByte(i);
    summariseImage(r);
}

void BM_LoadHexImage2MB(benchmark::State& state) {
    ScratchDir dir;
    if (!dir.ok()) return state.SkipWithError("no scratch directory");
    const std::string path = dir.file("image.hex");
    writeHexImage(path);
    CKelmProgrammerDoc doc;
    for (auto _ : state) {
        if (!doc.OnOpenDocument(path).done())
            return state.SkipWithError("the HEX file was refused");
    }
    // Counts the HEX text read, not the image: 32 data bytes take a 76-character line, so the 2 MB
    // image makes a file of about 4.98 million bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_LoadHexImage2MB)->Unit(benchmark::kMillisecond);

// The summary step over a full image; the argument is the flash size.
void BM_ImageSummary(benchmark::State& state) {
    CKelmProgrammerDoc doc;
    RecordView r = doc.record();
    r.set(field::flashSize, static_cast<std::uint32_t>(state.range(0)));
    // Fills all 2 MB whatever the argument, so the two cases differ only in the flash size set
    // above.
    for (std::size_t i = 0; i < kTwoMegabytes; ++i) r.image()[i] = patternByte(i);
    for (auto _ : state) {
        summariseImage(r);
        // Marking the CRC as used keeps the compiler from dropping the summary as work without
        // effect.
        benchmark::DoNotOptimize(r.get(field::imageCrc16));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ImageSummary)->Arg(0x10000)->Arg(kTwoMegabytes)->Unit(benchmark::kMicrosecond);

// Encryption of the whole project file in memory, without the disk.
void BM_EncodeProjectFile2MB(benchmark::State& state) {
    CKelmProgrammerDoc doc;
    fillTwoMegabyteProject(doc);
    std::vector<std::uint8_t> file;
    for (auto _ : state) {
        encodeProjectFile(doc.projectBuffer(), *doc.fileCipher(), file);
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_EncodeProjectFile2MB)->Unit(benchmark::kMillisecond);

// Save as .kmf, including the temporary file, its flush to disk and the rename.
void BM_SaveProjectFile2MB(benchmark::State& state) {
    ScratchDir dir;
    if (!dir.ok()) return state.SkipWithError("no scratch directory");
    CKelmProgrammerDoc doc;
    fillTwoMegabyteProject(doc);
    const std::string path = dir.file("project.kmf");
    // Each pass saves to the same path, so from the second on the rename replaces an existing
    // file.
    for (auto _ : state) {
        if (!doc.saveDocument(path).done()) return state.SkipWithError("the save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_SaveProjectFile2MB)->Unit(benchmark::kMillisecond);

void BM_LoadProjectFile2MB(benchmark::State& state) {
    ScratchDir dir;
    if (!dir.ok()) return state.SkipWithError("no scratch directory");
    const std::string path = dir.file("project.kmf");
    {
        // The document that saves the file is gone before the timing begins; the loop loads into
        // another one.
        CKelmProgrammerDoc doc;
        fillTwoMegabyteProject(doc);
        if (!doc.saveDocument(path).done()) return state.SkipWithError("the save failed");
    }
    CKelmProgrammerDoc doc;
    for (auto _ : state) {
        if (!doc.OnOpenDocument(path).done()) return state.SkipWithError("the file was refused");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_LoadProjectFile2MB)->Unit(benchmark::kMillisecond);

// An ELF program whose `count` program headers all load the same 256 bytes at 0x08000000, as a
// hostile file might: the reader must not compare every segment with every other.
std::vector<std::uint8_t> elfWithIdenticalSegments(std::size_t count) {
    // The file is the ELF header, the program headers and the 256 data bytes, one after another.
    // With 4000 headers of 32 bytes after the 52-byte ELF header, it has 128308 bytes and p_offset
    // is 128052. The count must fit the 16 bits of e_phnum.
    Elf32_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_ARM;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf32_Phdr);
    header.e_phnum = static_cast<Elf32_Half>(count);
    std::vector<std::uint8_t> file(sizeof header + count * sizeof(Elf32_Phdr) + 256);
    std::memcpy(file.data(), &header, sizeof header);
    Elf32_Phdr program{};
    program.p_type = PT_LOAD;
    program.p_offset = static_cast<Elf32_Off>(file.size() - 256);
    program.p_vaddr = program.p_paddr = 0x08000000;
    program.p_filesz = program.p_memsz = 256;
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(file.data() + sizeof header + i * sizeof program, &program, sizeof program);
    }
    for (std::size_t i = 0; i < 256; ++i) file[file.size() - 256 + i] = patternByte(i);
    return file;
}

// The argument is the number of program headers (65534 is the most e_phnum holds directly).
void BM_ReadElfManySegments(benchmark::State& state) {
    std::vector<std::uint8_t> file =
        elfWithIdenticalSegments(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A new scratch image for each pass keeps one read's data out of the next; making it
        // counts in the time.
        ImageScratch image(layout::kImageCapacity);
        if (!readElfImage(file, image).ok) return state.SkipWithError("the ELF file was refused");
        benchmark::DoNotOptimize(image.used().data());
    }
    // Counting segments makes the two cases comparable: 65534 is about 16 times 4000, so work that
    // grows with the count keeps the rate level, while comparing every pair would take some 268
    // times as long and cut the rate to about a sixteenth.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadElfManySegments)->Arg(4000)->Arg(65534)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
