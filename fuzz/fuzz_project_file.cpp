// Arbitrary project files through decodeProjectFile. The input is the file's plain text: its
// four 1 KB blocks are encrypted under the file key before decoding, so that the lengths they
// declare reach the limits check and the segment decoding as the fuzzer wrote them (the
// encryption of random bytes would decrypt to noise that never passes the limits). The
// segments after the blocks are passed as they are; they decrypt to noise, which is all the
// same to the decoder. A file that loads must save back to the very same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "project/aes_cipher.h"
#include "project/file_key.h"
#include "project/project_file.h"
#include "project/project_record.h"
#include "project/record_limits.h"

namespace {

kelm::AesContext& fileCipher() {
    static kelm::AesContext cipher;
    if (!cipher.isSetUp() &&
        kelm::aes_set_key(&cipher, kelm::defaultFileKey().data(), 128) != kelm::AesOk) {
        std::abort();
    }
    return cipher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> record(kelm::kProjectBufferSize);
    static std::vector<std::uint8_t> saved;
    kelm::AesContext& cipher = fileCipher();

    std::vector<std::uint8_t> file(data, data + size);
    if (size >= kelm::kProjectFileHeadLength) {
        if (kelm::aes_encrypt_blocks(&cipher, file.data(), data,
                                     kelm::kProjectFileHeadLength / kelm::kAesBlockSize) !=
            kelm::AesOk) {
            std::abort();
        }
    }

    std::memset(record.data(), 0, record.size());
    const std::string refused = kelm::decodeProjectFile(file, cipher, record.data());
    if (!refused.empty()) return 0;

    // Loaded: the record is within its limits and writes back to the file it came from.
    if (!kelm::checkRecordLimits(record.data()).empty()) std::abort();
    if (!kelm::encodeProjectFile(record.data(), cipher, saved).empty()) std::abort();
    if (saved.size() > file.size() || std::memcmp(saved.data(), file.data(), saved.size()) != 0) {
        std::abort();
    }
    return 0;
}
