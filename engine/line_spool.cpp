#include "engine/line_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/file_lock.h"
#include "engine/production_log.h"

namespace kelm {
namespace {

constexpr std::string_view kVersionTag = "kelm-spool-1";
constexpr char kNull = '%';

std::string escaped(std::string_view value) {
    std::string text;
    for (const char c : value) {
        switch (c) {
            case '%': text += "%25"; break;
            case '\t': text += "%09"; break;
            case '\r': text += "%0D"; break;
            case '\n': text += "%0A"; break;
            default: text += c;
        }
    }
    return text;
}

std::optional<std::string> unescaped(std::string_view field) {
    std::string value;
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (field[at] != '%') {
            value += field[at];
            continue;
        }
        const std::string_view code = field.substr(at + 1, 2);
        if (code == "25") value += '%';
        else if (code == "09") value += '\t';
        else if (code == "0D") value += '\r';
        else if (code == "0A") value += '\n';
        else return std::nullopt;
        at += 2;
    }
    return value;
}

// Closes a descriptor at the end of a scope.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string lineSpoolText(const LineSpoolEntry& entry) {
    std::string line(kVersionTag);
    line += '\t' + escaped(entry.kind);
    for (const std::optional<std::string>& value : entry.values) {
        line += '\t';
        line += value ? escaped(*value) : std::string(1, kNull);
    }
    return line;
}

std::optional<LineSpoolEntry> parseLineSpoolText(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    if (fields.size() < 2 || fields[0] != kVersionTag) return std::nullopt;
    LineSpoolEntry entry;
    const std::optional<std::string> kind = unescaped(fields[1]);
    if (!kind || kind->empty()) return std::nullopt;
    entry.kind = *kind;
    for (std::size_t i = 2; i < fields.size(); ++i) {
        if (fields[i] == std::string_view(&kNull, 1)) {
            entry.values.emplace_back();
            continue;
        }
        std::optional<std::string> value = unescaped(fields[i]);
        if (!value) return std::nullopt;
        entry.values.push_back(std::move(value));
    }
    return entry;
}

std::string LineSpool::append(const LineSpoolEntry& entry) const {
    ProductionLog file;
    if (std::string problem = file.open(path_); !problem.empty()) return problem;
    return file.appendLine(lineSpoolText(entry) + '\n');
}

std::string LineSpool::drain(const std::function<bool(const LineSpoolEntry&)>& write,
                             std::size_t& written) const {
    written = 0;
    const Descriptor file{::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) return errno == ENOENT ? std::string() : std::strerror(errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    const FileLock lock(file.fd);
    if (!lock.held()) return lock.problem();

    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::strerror(errno);
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    std::string kept;
    bool writing = true;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const std::optional<LineSpoolEntry> entry = parseLineSpoolText(line);
        if (writing && entry && write(*entry)) {
            ++written;
            continue;
        }
        if (entry) writing = false;  // the database is gone again: keep the rest in order
        kept += line + '\n';
    }
    if (written == 0) return {};
    // Rewritten in place under the lock: appenders hold the same file open.
    if (::ftruncate(file.fd, 0) != 0) return std::strerror(errno);
    std::size_t done = 0;
    while (done < kept.size()) {
        const ssize_t put = ::pwrite(file.fd, kept.data() + done, kept.size() - done,
                                     static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return std::strerror(put < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(put);
    }
    return {};
}

std::size_t LineSpool::size() const {
    std::ifstream file(path_);
    std::size_t count = 0;
    for (std::string line; std::getline(file, line);) {
        if (parseLineSpoolText(line)) ++count;
    }
    return count;
}

}  // namespace kelm
