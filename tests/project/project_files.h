#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "project/kelm_programmer_doc.h"

namespace kelm::test {

// Saves, from a project of its own, a .kmf file with the password `password` whose image is
// 64 bytes of 0x5A on one 128-byte page; true when it was written.
inline bool writeProtectedProject(const std::string& path, std::uint32_t password) {
    CKelmProgrammerDoc other;
    other.record().set(field::filePassword, password);
    std::fill_n(other.record().image().data(), 64, 0x5A);
    other.record().set(field::imageSize, 128);
    return other.saveDocument(path).done();
}

}  // namespace kelm::test
