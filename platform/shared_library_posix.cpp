#include "platform/shared_library.h"

#include <dlfcn.h>

namespace kelm::platform {

SharedLibrary::SharedLibrary(const std::string& name)
    : handle_(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        failure_ = reason != nullptr ? reason : name + ": cannot be loaded";
    }
}

void* SharedLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace kelm::platform
