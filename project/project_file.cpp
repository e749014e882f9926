/*
 * Turns a project record into the encrypted bytes of a project file and back. The record itself
 * says how long its segments are, so encoding checks its limits first, and decoding must decrypt
 * the leading blocks before it can locate the rest. Both directions walk one segment list and
 * number the segments alike, because the number enters the mask of a partial last block. An empty
 * string means success; any other result is the error text.
 */
#include "project/project_file.h"

#include <cstring>

#include "common/text_format.h"
#include "project/file_key.h"
#include "project/project_record.h"
#include "project/record_limits.h"

namespace kelm {
namespace {

constexpr const char* kNoKey = "The project file key is not set up.";

// The block whose encryption masks the partial final block of segment `index` (1-based).
std::array<std::uint8_t, kAesBlockSize> tailMaskInput(std::size_t index) {
    std::array<std::uint8_t, kAesBlockSize> block = {'K', 'M', 'F', ' ', 't', 'a', 'i', 'l',
                                                     ' ', 'b', 'l', 'o', 'c', 'k', 0,   0};
    // The number gives each segment its own mask, so two segments with partial blocks do not share
    // one.
    block[15] = static_cast<std::uint8_t>(index);
    return block;
}

// Encrypts (or decrypts) `length` bytes of one segment from `in` into `out`.
bool codeSegment(AesContext& cipher, bool encrypt, std::size_t index, const std::uint8_t* in,
                 std::uint8_t* out, std::size_t length) {
    // Whole cipher blocks go through the cipher, the remainder is XORed with a mask, so the output
    // is as long as the input. A length of 50 gives 3 blocks and a tail of 2 bytes at offset 48.
    const std::size_t blocks = length / kAesBlockSize;
    const int code = encrypt ? aes_encrypt_blocks(&cipher, out, in, blocks)
                             : aes_decrypt_blocks(&cipher, out, in, blocks);
    if (code != AesOk) return false;
    const std::size_t tail = length % kAesBlockSize;
    if (tail == 0) return true;

    const auto maskInput = tailMaskInput(index);
    std::array<std::uint8_t, kAesBlockSize> mask{};
    // Encryption is right in both directions: XOR with the same mask undoes itself, so decoding
    // needs the identical mask.
    if (aes_encrypt(&cipher, mask.data(), maskInput.data()) != AesOk) return false;
    const std::size_t start = blocks * kAesBlockSize;
    for (std::size_t i = 0; i < tail; ++i) {
        out[start + i] = static_cast<std::uint8_t>(in[start + i] ^ mask[i]);
    }
    return true;
}

}  // namespace

std::array<ProjectFileSegment, kProjectFileSegmentCount> projectFileSegments(
    const std::uint8_t* record) {
    // The record should have passed `checkRecordLimits`: the page size is a divisor here, and the
    // lengths steer later reads and writes. The order of the list is the order in the file.
    const ConstRecordView r(record);
    // 512 pages, for example, give a page map of 64 bytes and a CRC table of 1024.
    const std::size_t pages = r.get(field::flashSize) / r.get(field::pageSize);
    return {{
        {"configuration block", layout::kConfigBlock, layout::kBlockSize},
        {"device block", layout::kDeviceBlock, layout::kBlockSize},
        {"reserved block 2", layout::kReservedBlock2, layout::kBlockSize},
        {"reserved block 3", layout::kReservedBlock3, layout::kBlockSize},
        {"page map", layout::kPageMap, pages / 8},
        {"page CRC table", layout::kPageCrcTable, pages * 2},
        {"auxiliary block A", layout::kAuxBlockA, r.get(field::auxASize)},
        {"auxiliary block B", layout::kAuxBlockB, r.get(field::auxBSize)},
        {"auxiliary block C", layout::kAuxBlockC, r.get(field::auxCSize)},
        {"image", layout::kImage, r.get(field::imageSize)},
    }};
}

std::size_t projectFileLength(const std::uint8_t* record) {
    std::size_t total = 0;
    for (const ProjectFileSegment& s : projectFileSegments(record)) total += s.length;
    return total;
}

std::string encodeProjectFile(const std::uint8_t* record, AesContext& cipher,
                              std::vector<std::uint8_t>& file) {
    // `file` stays untouched when one of these two checks fails. After a cipher error further down
    // it is already resized and partly filled, so its content counts only when the result is
    // empty.
    if (!cipher.isSetUp()) return kNoKey;
    std::string limits = checkRecordLimits(record);
    if (!limits.empty()) return limits;

    const auto segments = projectFileSegments(record);
    file.assign(projectFileLength(record), 0);
    std::size_t position = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const ProjectFileSegment& s = segments[i];
        if (!codeSegment(cipher, true, i + 1, record + s.offset, file.data() + position,
                         s.length)) {
            return kNoKey;
        }
        position += s.length;
    }
    return {};
}

std::string decodeProjectFile(std::span<const std::uint8_t> file, AesContext& cipher,
                              std::uint8_t* record) {
    // Decrypts straight into `record`, which has changed by the time most errors are found; a
    // caller that must keep its project on failure has to pass a separate buffer.
    if (!cipher.isSetUp()) return kNoKey;
    if (file.size() < kProjectFileHeadLength) {
        return formatText("The file holds %zu bytes, fewer than the %zu of its four blocks.",
                          file.size(), kProjectFileHeadLength);
    }
    // The four 1 KB blocks lie side by side in the record as in the file.
    if (!codeSegment(cipher, false, 1, file.data(), record, kProjectFileHeadLength)) return kNoKey;
    // Must come before the segment list is built, since the lengths just decrypted decide where
    // the loop below writes.
    std::string limits = checkRecordLimits(record);
    if (!limits.empty()) {
        // What a file written under another key, or not a project file at all, decrypts to.
        return limits + " The file is damaged, is not a project file, or was written under " +
               "another file key (" + kFileKeyVariable + ").";
    }

    const auto segments = projectFileSegments(record);
    const std::size_t needed = projectFileLength(record);
    // Only a shortage is refused; bytes after the last segment are ignored.
    if (file.size() < needed) {
        return formatText("The file holds %zu bytes, fewer than the %zu its segments need.",
                          file.size(), needed);
    }
    // The image segment holds just `imageSize` bytes, so the area is blanked first; otherwise old
    // content of the buffer would remain behind a shorter image.
    std::memset(record + layout::kImage, 0xFF, layout::kImageCapacity);
    std::size_t position = kProjectFileHeadLength;
    // The first four segments are done. `i + 1` repeats the numbering of the encoder, so the page
    // map is segment 5 here too; another number would give a wrong mask and spoil the tail.
    for (std::size_t i = 4; i < segments.size(); ++i) {
        const ProjectFileSegment& s = segments[i];
        if (!codeSegment(cipher, false, i + 1, file.data() + position, record + s.offset,
                         s.length)) {
            return kNoKey;
        }
        position += s.length;
    }
    return {};
}

}  // namespace kelm
