#pragma once

#include <cstdio>
#include <string>

#include "platform/shared_library.h"

namespace kelm::platform {

// A shared library that a program loads with its first call into it instead of at its start,
// for the forwarders of app/lib*_on_first_use.cpp: the program is linked against their
// definitions of the library's functions instead of the library itself, and each forwards to
// the library's own function. Made by the first call from any thread (as a function's static
// object); the library stays loaded until the program ends.
class LibraryOnFirstUse {
public:
    // `file` as the system finds libraries; `description` names it in the one message that a
    // failed load writes to the standard error ("the udev library").
    LibraryOnFirstUse(const char* file, const char* description) : library_(file) {
        if (!library_.loaded()) {
            std::fprintf(stderr, "%s cannot be loaded: %s\n", description,
                         library_.failure().c_str());
        }
    }

    bool loaded() const { return library_.loaded(); }
    const std::string& failure() const { return library_.failure(); }

    // The library's own function of that name; null when the library or the function is
    // missing, where the forwarder fails as the library's function does.
    template <typename Function>
    Function function(const char* name) const {
        return library_.function<Function>(name);
    }

private:
    SharedLibrary library_;
};

}  // namespace kelm::platform

// In a forwarder: `forward`, the library's own function of the forwarder's name (`library` is a
// LibraryOnFirstUse), resolved by the forwarder's first call.
#define KELM_FORWARD_TO(library, name) \
    static const auto forward = (library).function<decltype(&::name)>(#name)
