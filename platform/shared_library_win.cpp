#include "platform/shared_library.h"

#include <windows.h>

#include "platform/win_text.h"

namespace kelm::platform {

SharedLibrary::SharedLibrary(const std::string& name)
    : handle_(LoadLibraryW(widen(name).c_str())) {
    if (handle_ == nullptr) failure_ = name + ": " + systemMessage(GetLastError());
}

void* SharedLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace kelm::platform
