#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "project/document_ui.h"

namespace kelm::test {

// A DocumentUi with canned answers that records what the document asked and showed.
class FakeDocumentUi : public DocumentUi {
public:
    std::optional<std::uint32_t> startAddress = 0x08000000;
    std::optional<std::uint32_t> password;  // nothing: the prompt is cancelled
    MainTab tab = MainTab::ProgramMemory;
    std::optional<ConfigurationValues> dialogResult;  // nothing: the dialog is cancelled

    int startAddressQuestions = 0;
    int passwordQuestions = 0;
    int dialogRuns = 0;
    std::optional<ConfigurationValues> dialogShown;
    std::vector<std::string> messages;
    std::vector<std::string> log;
    std::vector<MainTab> activated;
    int refreshes = 0;

    std::optional<std::uint32_t> askStartAddress(std::uint32_t suggested) override {
        ++startAddressQuestions;
        lastSuggestedAddress = suggested;
        return startAddress;
    }
    std::optional<std::uint32_t> askPassword() override {
        ++passwordQuestions;
        return password;
    }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    void logLine(const std::string& line) override { log.push_back(line); }
    MainTab activeTab() override { return tab; }
    void activateTab(MainTab t) override { activated.push_back(t); }
    void refreshViews() override { ++refreshes; }
    bool editConfiguration(ConfigurationValues& values) override {
        ++dialogRuns;
        dialogShown = values;
        if (!dialogResult) return false;
        values = *dialogResult;
        return true;
    }

    std::uint32_t lastSuggestedAddress = 0;
};

// A directory of its own under the system's temporary directory, removed with its content.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelm-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One Intel HEX line with its checksum, e.g. ":0400000001020304F2".
inline std::string hexLine(std::uint16_t address, std::uint8_t type,
                           const std::vector<std::uint8_t>& data) {
    std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (address >> 8) + address + type);
    std::string line = formatText(":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                                  static_cast<unsigned>(type));
    for (std::uint8_t b : data) {
        line += formatText("%02X", b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    return line + formatText("%02X", static_cast<std::uint8_t>(-sum) & 0xFFu);
}

// ":02000004HHLLcc", the type-04 record for the upper half `upper` of an address.
inline std::string upperAddressLine(std::uint16_t upper) {
    return hexLine(0, 0x04,
                   {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}

inline std::string endOfFileLine() {
    return ":00000001FF";
}

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kelm::test
