#include "engine/file_identity.h"

#include <sys/stat.h>

#include <filesystem>

namespace kelm {

bool sameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    const bool firstExists = ::stat(first.c_str(), &a) == 0;
    const bool secondExists = ::stat(second.c_str(), &b) == 0;
    if (firstExists && secondExists) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    if (firstExists != secondExists) return false;
    std::error_code firstError;
    std::error_code secondError;
    const std::filesystem::path placeA =
        std::filesystem::weakly_canonical(std::filesystem::absolute(first, firstError), firstError);
    const std::filesystem::path placeB = std::filesystem::weakly_canonical(
        std::filesystem::absolute(second, secondError), secondError);
    return !firstError && !secondError && placeA == placeB;
}

}  // namespace kelm
