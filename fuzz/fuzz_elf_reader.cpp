// Arbitrary bytes through the ELF reader into a scratch image of the 2 MB image area. A file it
// accepts is read again here, header by header, apart from the reader: every loadable
// segment's bytes must lie in the image where its physical address says.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "project/elf_format.h"
#include "project/elf_reader.h"
#include "project/image_scratch.h"
#include "project/project_record.h"

namespace {

using namespace kelm::elf;

template <typename Value>
Value fieldAt(const std::vector<std::uint8_t>& file, std::size_t offset) {
    if (offset > file.size() || sizeof(Value) > file.size() - offset) std::abort();
    Value value;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

// The number of program headers: e_phnum, or the first section header's sh_info when there
// are too many for e_phnum (and there is a section header table).
std::size_t programHeaderCount(const std::vector<std::uint8_t>& file, const Elf32_Ehdr& header) {
    if (header.e_phnum != PN_XNUM || header.e_shoff == 0) return header.e_phnum;
    return fieldAt<Elf32_Word>(file, header.e_shoff + offsetof(Elf32_Shdr, sh_info));
}

void checkSegmentsPlaced(const std::vector<std::uint8_t>& file, std::uint32_t imageStart,
                         const kelm::ImageScratch& image) {
    const auto header = fieldAt<Elf32_Ehdr>(file, 0);
    if (header.e_machine != EM_ARM || header.e_phentsize != sizeof(Elf32_Phdr)) std::abort();
    const std::size_t count = programHeaderCount(file, header);
    bool placedAny = false;
    for (std::size_t i = 0; i < count; ++i) {
        const auto program =
            fieldAt<Elf32_Phdr>(file, header.e_phoff + i * std::size_t{sizeof(Elf32_Phdr)});
        if (program.p_type != PT_LOAD || program.p_filesz == 0) continue;
        placedAny = true;
        if ((program.p_paddr >> 24) != (imageStart >> 24)) std::abort();
        const std::size_t offset = program.p_paddr & 0x00FFFFFFu;
        if (offset + program.p_filesz > image.used().size()) std::abort();
        if (std::size_t{program.p_offset} + program.p_filesz > file.size()) std::abort();
        if (std::memcmp(image.used().data() + offset, file.data() + program.p_offset,
                        program.p_filesz) != 0) {
            std::abort();
        }
    }
    if (!placedAny) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    kelm::ImageScratch image(kelm::layout::kImageCapacity);
    const kelm::ImageReadResult result = kelm::readElfImage(file, image);
    // Success and failure are told apart consistently: a failure always says why.
    if (result.ok == !result.error.empty()) std::abort();
    if (!result.ok) return 0;
    if ((result.imageStart & 0x00FFFFFFu) != 0) std::abort();
    if (image.used().size() > image.capacity()) std::abort();
    // The reader must not have changed the file it was handed.
    if (file.size() != size || std::memcmp(file.data(), data, size) != 0) std::abort();
    checkSegmentsPlaced(file, result.imageStart, image);
    return 0;
}
