/*
 * Turns a production record into one line of JSON and appends it to an open file. Texts pass
 * through jsonString, which escapes line breaks, so the only raw newline is the one that ends the
 * line. A log must be opened before records are appended, and a failed open leaves the earlier log
 * in use. Failures come back as a text, with an empty text for success.
 */
#include "engine/production_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/link_settings.h"
#include "common/version.h"

namespace kelm {
namespace {

// The length of the UTF-8 sequence that starts `text` at `at`; 0 when it is not valid.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // The smallest code point that needs this length; a lower result is an overlong form.
    std::uint32_t lowest = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads above 0xF4 would pass
    // U+10FFFF, so neither is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, lowest = 0x80, value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, lowest = 0x800, value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, lowest = 0x10000, value = lead & 0x07u;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the continuation bytes without a bounds check.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // E0 80 80 gives 0, below 0x800, and ED A0 80 gives the surrogate 0xD800; both count as
    // invalid.
    return value < lowest || value > 0x10FFFF || surrogate ? 0 : length;
}

std::string hexBytes(const ChipUniqueId& bytes) {
    std::string text;
    // Two digits and the terminating zero.
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const std::size_t length = utf8SequenceLength(text, at);
        // Only one byte is skipped, so a valid character right after a broken lead byte is still
        // found.
        if (length == 0) {
            json += "\\ufffd";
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
    if (::localtime_r(&seconds, &local) == nullptr) return {};
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) return {};
    const long offset = local.tm_gmtoff;
    // The sign is split off first so that both parts divide as positive numbers: -12600 seconds is
    // 210 minutes and prints as "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(text) + zone;
}

std::string productionLogLine(const ProductionRecord& record) {
    // The last step alone decides "ok", and a record without steps counts as not succeeded. The
    // empty test must come first, as back() needs an element.
    const bool succeeded = !record.steps.empty() && record.steps.back().result == Success;
    std::string line = "{\"time\":" + jsonString(isoLocalTime(record.time));
    line += ",\"version\":" + jsonString(kProductVersion);
    line += ",\"link\":" + jsonString(record.link);
    // The key for the station depends on the link: "port" for the ISP link, "probe" for any other.
    line += std::string(",\"") + (record.link == linkName(LinkIsp) ? "port" : "probe") +
            "\":" + jsonString(record.station);
    // A missing ID is written as a bare null, not as a quoted text.
    line += ",\"uid\":" + (record.uniqueId ? jsonString(hexBytes(*record.uniqueId)) : "null");
    line += ",\"image\":" + jsonString(record.imageName);
    line += ",\"size\":" + jsonString(hex32(record.imageSize));
    line += ",\"crc16\":" + jsonString(hex32(record.imageCrc16));
    line += ",\"serial\":" +
            (record.serialNumber ? std::to_string(*record.serialNumber) : std::string("null"));
    line += ",\"operations\":[";
    for (std::size_t i = 0; i < record.steps.size(); ++i) {
        const ProductionStep& step = record.steps[i];
        if (i > 0) line += ',';
        line += "{\"operation\":" + jsonString(step.operation) +
                ",\"result\":" + std::to_string(step.result) +
                ",\"message\":" + jsonString(resultMessage(step.result)) + '}';
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", record.seconds);
    line += std::string("],\"ok\":") + (succeeded ? "true" : "false");
    line += std::string(",\"seconds\":") + seconds + "}\n";
    return line;
}

ProductionLog::~ProductionLog() { close(); }

void ProductionLog::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Descriptor and path are reset together, so a second close does nothing.
    path_.clear();
}

std::string ProductionLog::open(const std::string& path) {
    // O_APPEND moves each write to the current end of the file, which keeps lines from several
    // writers apart. O_NOCTTY keeps a terminal given as the path from becoming the controlling
    // one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY,
                          0644);
    if (fd < 0) return std::strerror(errno);
    struct stat info {};
    struct statvfs space {};
    std::string problem;
    if (::fstat(fd, &info) != 0) {
        // The text is taken before the descriptor is closed, because close may change errno.
        problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (::fstatvfs(fd, &space) != 0) {
        problem = std::strerror(errno);
    } else if (space.f_bavail == 0) {
        // The call succeeded, so errno says nothing here and the code is named directly. f_bavail
        // counts the blocks open to unprivileged users.
        problem = std::strerror(ENOSPC);
    }
    if (!problem.empty()) {
        ::close(fd);
        return problem;
    }
    // The old log is given up only now that the new descriptor has passed each check.
    close();
    fd_ = fd;
    path_ = path;
    return {};
}

std::string ProductionLog::append(const ProductionRecord& record) const {
    if (fd_ < 0) return "the production log is not open";
    const std::string line = productionLogLine(record);
    ssize_t written;
    do {
        // An interrupted write that returns -1 has written nothing, so repeating it cannot
        // duplicate a line.
        written = ::write(fd_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) return std::strerror(errno);
    // A short write is reported as a full disk and not continued, since another writer's line
    // could land before the remainder.
    if (static_cast<std::size_t>(written) != line.size()) return std::strerror(ENOSPC);
    return {};
}

}  // namespace kelm
