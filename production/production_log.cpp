/*
 * Turns production records and issued serial numbers into one-line JSON objects and appends them
 * to a file shared with other processes. Both kinds of line are built from jsonString and the
 * small formatting helpers, and both end in appendLine, which also takes ready-made lines such as
 * those of the spool. open must succeed first; appendLine then holds a mutex and a file lock while
 * it writes, and cuts the file back if the write fails part-way.
 */
#include "production/production_log.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/link_settings.h"
#include "common/version.h"
#include "production/file_lock.h"
#include "platform/local_time.h"
#include "platform/path_kind.h"
#include "platform/shared_file.h"

namespace kelm {
namespace {

}  // namespace

// Needs `at` to be inside the text. The lead byte gives the length, its payload bits and the
// lowest code point that needs that length; the following bytes then add six bits each.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms, and leads above F4
    // because they pass U+10FFFF. A continuation byte in the lead position also falls through to
    // 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, lowest = 0x80, value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, lowest = 0x800, value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, lowest = 0x10000, value = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
        // For E2 82 AC the value goes 0x2, 0x82, 0x20AC; that is not below 0x800, so the length is
        // 3.
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // `lowest` refuses overlong forms: E0 80 80 decodes to 0, below 0x800. F4 90 80 80 decodes to
    // 0x110000 and is refused as too high.
    return value < lowest || value > 0x10FFFF || surrogate ? 0 : length;
}

namespace {

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Why `path` cannot be a log: empty for a regular file or a name not taken yet.
std::string notARegularFile(const std::string& path) {
    const platform::PathStatus status = platform::examinePath(path);
    if (!status.error.empty()) return status.error;
    switch (status.kind) {
        case platform::PathKind::Missing:
        case platform::PathKind::Regular:
            return {};
        case platform::PathKind::Directory:
            return platform::isAFolderText();
        case platform::PathKind::Fifo:
            return "a FIFO, not a regular file";
        default:
            return "not a regular file";
    }
}

// ,"link":…,"probe" (or "port"):…,"uid":…
std::string stationFields(const std::string& link, const std::string& station,
                          const std::optional<ChipUniqueId>& uniqueId) {
    std::string fields = ",\"link\":" + jsonString(link);
    const LinkInfo* info = linkForWord(link);
    // A link word that linkForWord does not know is written under "probe".
    const bool serialPort = info != nullptr && info->port == LinkPort::SerialPort;
    fields += std::string(",\"") + (serialPort ? "port" : "probe") + "\":" + jsonString(station);
    fields += ",\"uid\":" + (uniqueId ? jsonString(uniqueIdText(*uniqueId)) : "null");
    return fields;
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
            json += "\\ufffd";
            // Steps over one byte only, so a valid character right after a broken sequence is
            // kept: E2 82 followed by "A" gives two replacements and then "A".
            ++at;
            continue;
        }
        if (length > 1) {
            json.append(text, at, length);
            at += length;
            continue;
        }
        switch (c) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\n': json += "\\n"; break;
            case '\r': json += "\\r"; break;
            case '\t': json += "\\t"; break;
            case '\b': json += "\\b"; break;
            case '\f': json += "\\f"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    json += escaped;
                } else {
                    json += c;
                }
        }
        ++at;
    }
    return json + "\"";
}

std::string isoLocalTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (!platform::localTime(seconds, local)) return {};
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) return {};
    const long offset = platform::utcOffsetSeconds(seconds, local);
    // The sign is taken off before dividing and written once in front; otherwise hours and minutes
    // would each carry it. An offset of -12600 seconds is 210 minutes and gives "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(text) + zone;
}

std::string secondsText(double seconds) {
    char text[64];
    const auto [end, problem] =
        std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
    // A number too long for the buffer in fixed notation, such as 1e100, gives "0.000", so the
    // JSON field is never left empty.
    return problem == std::errc() ? std::string(text, end) : std::string("0.000");
}

std::string operationsJson(const std::vector<ProductionStep>& steps) {
    std::string json = "[";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const ProductionStep& step = steps[i];
        if (i > 0) json += ',';
        json += "{\"operation\":" + jsonString(step.operation) +
                ",\"result\":" + std::to_string(step.result) +
                ",\"message\":" + jsonString(resultMessage(step.result)) + '}';
    }
    return json + "]";
}

std::string productionLogLine(const ProductionRecord& record) {
    // Only the last step decides "ok". A record without steps is not ok, and the test for that
    // must come first because back() needs an element.
    const bool succeeded = !record.steps.empty() && record.steps.back().result == Success;
    std::string line = "{\"time\":" + jsonString(isoLocalTime(record.time));
    line += ",\"version\":" + jsonString(kProductVersion);
    line += stationFields(record.link, record.station, record.uniqueId);
    line += ",\"image\":" + jsonString(record.imageName);
    line += ",\"size\":" + jsonString(hex32(record.imageSize));
    line += ",\"crc16\":" + jsonString(hex32(record.imageCrc16));
    line += ",\"serial\":" +
            (record.serialNumber ? std::to_string(*record.serialNumber) : std::string("null"));
    line += ",\"operations\":" + operationsJson(record.steps);
    line += std::string(",\"ok\":") + (succeeded ? "true" : "false");
    // jsonString escapes newlines inside the texts, so this is the only one in the line and a
    // reader can split the log at newlines.
    line += ",\"seconds\":" + secondsText(record.seconds) + "}\n";
    return line;
}

ProductionLog::~ProductionLog() { close(); }

void ProductionLog::close() {
    platform::closeSharedFile(fd_);
    // Makes appendLine refuse, and keeps a later close from closing a descriptor number that has
    // since been given to another file. Neither close nor open takes mutex_, so they must not run
    // while another thread appends.
    fd_ = -1;
    path_.clear();
}

std::string serialIssuedLine(const SerialIssue& issue) {
    std::string line = "{\"time\":" + jsonString(isoLocalTime(issue.time));
    line += ",\"version\":" + jsonString(kProductVersion);
    // Record lines have no "event" field, so it tells the two kinds of line apart.
    line += ",\"event\":\"issued\"";
    line += stationFields(issue.link, issue.station, issue.uniqueId);
    line += ",\"serial\":" + std::to_string(issue.serialNumber) + "}\n";
    return line;
}

std::string ProductionLog::open(const std::string& path) {
    // Look before opening: opening a FIFO for writing would wait for a reader.
    if (const std::string problem = notARegularFile(path); !problem.empty()) return problem;
    // Read access lets an append look at the last byte; a log that may only be written is
    // appended to without that look.
    int fd = platform::openSharedFile(path, platform::SharedFileAccess::AppendReadable);
    // Only a refused permission is worth a second try with less access; other failures are
    // reported as they are.
    if (fd < 0 && errno == EACCES) {
        fd = platform::openSharedFile(path, platform::SharedFileAccess::AppendWriteOnly);
    }
    if (fd < 0) return std::strerror(errno);
    std::string problem;
    if (!platform::isRegularFile(fd)) {
        // replaced between the look and the open
        problem = errno != 0 ? std::strerror(errno) : "not a regular file";
    } else if (platform::fileSystemFull(fd)) {
        problem = std::strerror(ENOSPC);
    }
    if (!problem.empty()) {
        platform::closeSharedFile(fd);
        return problem;
    }
    // The log open until now is given up only after the new one has passed every test, so a failed
    // open leaves it usable.
    close();
    fd_ = fd;
    path_ = path;
    return {};
}

std::string ProductionLog::append(const ProductionRecord& record) const {
    return appendLine(productionLogLine(record));
}

std::string ProductionLog::append(const SerialIssue& issue) const {
    return appendLine(serialIssuedLine(issue));
}

std::string ProductionLog::appendLine(const std::string& line) const {
    if (fd_ < 0) return "the production log is not open";
    // Taken before the file lock, because a second flock on the same descriptor succeeds at once
    // and would let two threads in.
    const std::lock_guard threads(mutex_);
    const FileLock lock(fd_);
    if (!lock.held()) return lock.problem();
    // Must be read under the lock: this length is what a failed write is cut back to, and an older
    // one could cut off another writer's line.
    const std::int64_t before = platform::sharedFileSize(fd_);
    if (before < 0) return std::strerror(errno);
    std::string text = line;
    // A writer that died mid-line left no newline at the end: finish its line first.
    char last = '\n';
    // If the byte cannot be read, as in a write-only log, `last` keeps its newline and nothing is
    // inserted.
    if (before > 0 && platform::readAt(fd_, &last, 1, static_cast<std::uint64_t>(before - 1)) == 1 &&
        last != '\n') {
        // Goes into the same text as the line, so a failed write takes it back too.
        text.insert(text.begin(), '\n');
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const std::int64_t written = platform::appendSome(fd_, text.data() + done, text.size() - done);
        if (written <= 0) {
            // Saved now, because truncateFile may change errno.
            const int failure = written < 0 ? errno : ENOSPC;
            // Take back what was written of it, so the file ends with a whole line.
            if (done > 0 && !platform::truncateFile(fd_, static_cast<std::uint64_t>(before))) {
                return std::string(std::strerror(failure)) +
                       "; the part written could not be "
                       "taken back: " +
                       std::strerror(errno);
            }
            return std::strerror(failure);
        }
        done += static_cast<std::size_t>(written);
    }
    return {};
}

}  // namespace kelm
