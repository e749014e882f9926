#pragma once

#include <string>

namespace kelm::platform {

// A shared library loaded while the program runs rather than when it starts, for what only some
// uses of the program need. Loaded once and kept until the program ends.
class SharedLibrary {
public:
    // Loads the library of file `name`, found as the system finds libraries ("libpq.so.5",
    // "libcrypto-3-x64.dll"). When it cannot be loaded, loaded() is false and failure() says why.
    explicit SharedLibrary(const std::string& name);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& failure() const { return failure_; }

    // The address of the function or data the library exports under `name`; null when it is not
    // loaded or has no such name.
    void* symbol(const char* name) const;
    // The same as a pointer to a function of the given type.
    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

private:
    void* handle_ = nullptr;
    std::string failure_;
};

}  // namespace kelm::platform
