#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result_codes.h"
#include "production/production_record.h"

namespace kelm {

// The length of the UTF-8 sequence that starts `text` at `at`; 0 when it is not valid.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// `text` as a JSON string with its quotes: quotes, backslashes and control characters
// escaped, valid UTF-8 kept as it is, each byte of an invalid sequence written as U+FFFD.
std::string jsonString(std::string_view text);

// The local time as ISO 8601 with its offset from UTC, e.g. "2026-12-14T03:05:09+01:00".
std::string isoLocalTime(std::chrono::system_clock::time_point time);

// A duration in seconds with three decimals and a point ("1.500"), whatever the locale (the
// desktop program runs under the user's, where it may be a comma).
std::string secondsText(double seconds);

// The operations of a record as a JSON array of {"operation", "result", "message"}.
std::string operationsJson(const std::vector<ProductionStep>& steps);

// The record as one JSON object on one line, ending in a newline.
std::string productionLogLine(const ProductionRecord& record);

// The line that accounts for a serial number the moment it is taken, before the chip is
// changed: {"time", "version", "event":"issued", "link", "probe"/"port", "uid", "serial"}. The
// chip's record line with the same serial follows when its chain ends; a number without one
// belongs to a chip whose run was stopped.
std::string serialIssuedLine(const SerialIssue& issue);

// The production log: a JSON Lines file that lines are appended to. Each line is one write on
// a descriptor opened for appending, under an exclusive lock on the file (flock, shared with
// other processes and other logs of this one), so writers never mix their lines; a line is
// written whole or not at all.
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

    // Appends one record (or the line of a serial number issued); an empty text, or why it
    // could not be written. A write cut short (a full disk) is taken back: the file is cut to
    // its length before it. A last line left unfinished by a writer that died mid-write is
    // ended with a newline first, so the next line is never glued to it.
    std::string append(const ProductionRecord& record) const;
    std::string append(const SerialIssue& issue) const;
    // Appends `line` (which ends in a newline) as it is, under the same rules.
    std::string appendLine(const std::string& line) const;

private:

    int fd_ = -1;
    std::string path_;
    mutable std::mutex mutex_;  // the flock does not keep this process's threads apart
};

}  // namespace kelm
