#include "common/version.h"

#include "common/revision.h"  // generated in the build tree

namespace kelm {

std::string productTitle() {
    return std::string(kProductName) + " " + kProductVersion;
}

std::string buildRevision() {
    return KELM_REVISION;
}

std::string versionText() {
    return productTitle() + " (revision " + buildRevision() + ")";
}

}  // namespace kelm
