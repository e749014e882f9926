/*
 * Two existing names are compared by file system identity and two missing ones by their resolved
 * paths.
 */
#include "engine/file_identity.h"

#include <filesystem>

namespace kelm {

bool sameFile(const std::string& first, const std::string& second) {
    std::error_code firstError;
    std::error_code secondError;
    const bool firstExists = std::filesystem::exists(first, firstError);
    const bool secondExists = std::filesystem::exists(second, secondError);
    if (firstExists && secondExists) {
        // The same device and file number (POSIX) or volume and file index (Windows).
        std::error_code error;
        return std::filesystem::equivalent(first, second, error) && !error;
    }
    // A name that exists and one that does not count as different files.
    if (firstExists != secondExists) return false;
    // Resolves the part of the path that exists and tidies the rest as text, so "new/../a.log" and
    // "a.log" give one place.
    const std::filesystem::path placeA =
        std::filesystem::weakly_canonical(std::filesystem::absolute(first, firstError), firstError);
    const std::filesystem::path placeB = std::filesystem::weakly_canonical(
        std::filesystem::absolute(second, secondError), secondError);
    return !firstError && !secondError && placeA == placeB;
}

}  // namespace kelm
