#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result_codes.h"
#include "engine/production_record.h"

namespace kelm {

// `text` as a JSON string with its quotes: quotes, backslashes and control characters
// escaped, valid UTF-8 kept as it is, each byte of an invalid sequence written as U+FFFD.
std::string jsonString(std::string_view text);

// The local time as ISO 8601 with its offset from UTC, e.g. "2026-12-14T03:05:09+01:00".
std::string isoLocalTime(std::chrono::system_clock::time_point time);

// The record as one JSON object on one line, ending in a newline.
std::string productionLogLine(const ProductionRecord& record);

// The production log: a JSON Lines file that records are appended to. Each record is one
// write on a descriptor opened for appending, so processes and threads that share the file
// never mix their lines.
class ProductionLog {
public:
    ProductionLog() = default;
    ~ProductionLog();
    ProductionLog(const ProductionLog&) = delete;
    ProductionLog& operator=(const ProductionLog&) = delete;

    // Opens (creates) `path` for appending. Only a regular file (or a new one) is a log; a
    // folder that does not exist, a file that may not be written, a device and a full disk
    // are refused. Returns an empty text, or why the log cannot be written.
    std::string open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // Stops appending; nothing when not open.
    void close();
    const std::string& path() const { return path_; }

    // Appends one record; an empty text, or why it could not be written whole.
    std::string append(const ProductionRecord& record) const;

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace kelm
