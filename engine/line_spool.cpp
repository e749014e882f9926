/*
 * Keeps database writes as tab-separated lines in a local file and replays them later. Appending
 * formats one line and hands it to ProductionLog. Draining copies the file under the lock, calls
 * the callback with the lock released, then locks and reads the file again to take out what was
 * written. The file may change between the two locks, so lines are matched by their text and not
 * by their position.
 */
#include "engine/line_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/file_lock.h"
#include "engine/production_log.h"

namespace kelm {
namespace {

constexpr std::string_view kVersionTag = "kelm-spool-1";
// Cannot be mistaken for a value: escaped() turns a text of "%" into "%25", so a lone "%" is left
// free for NULL.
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

// Accepts just the four codes that escaped() writes, with capital letters. Another code, or a "%"
// with fewer than two characters after it, makes the whole field unreadable.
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
        // Moves to the second digit of the code; the loop's own step then goes past it.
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

// For the kind "add" and the values "a", NULL and "", the fields after the tag are "add", "a", "%"
// and an empty one, so NULL and an empty text stay apart.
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
        // The last field has no tab after it and takes the rest of the line. A line that ends in a
        // tab therefore has an empty last field, which is a value of its own.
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
        // Tested before unescaping, which would refuse a lone "%".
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

namespace {

// The whole of an open file, from its start.
std::optional<std::string> readAll(int fd, std::string& problem) {
    std::string text;
    char buffer[65536];
    // Reads at explicit offsets until nothing more comes, so neither the descriptor's file
    // position nor a size taken beforehand matters.
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            problem = std::string("it cannot be read: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

// Opens the spool for reading and writing and takes its lock; the descriptor stays -1, with
// the reason in `problem`, when it cannot be had (a missing spool gives no reason).
int openLocked(const std::string& path, std::optional<FileLock>& lock, std::string& problem) {
    // Without O_CREAT a missing spool is not made here; it returns -1 with an empty `problem`,
    // which drain tells apart from a real failure.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) problem = std::string("it cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "it is not a regular file";
        ::close(fd);
        return -1;
    }
    lock.emplace(fd);
    if (!lock->held()) {
        problem = "its lock " + lock->problem();
        // The lock object uses the descriptor, so it goes before the descriptor is closed.
        lock.reset();
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string LineSpool::drain(const std::function<LineSpoolWrite(const LineSpoolEntry&)>& write,
                             std::size_t& written) const {
    written = 0;
    std::string problem;
    std::string text;
    {
        std::optional<FileLock> lock;
        const Descriptor file{openLocked(path_, lock, problem)};
        if (file.fd < 0) return problem;
        const std::optional<std::string> read = readAll(file.fd, problem);
        if (!read) return problem;
        text = *read;
    }

    // A multiset, because equal entries give equal lines. If a line stands twice and just one of
    // the two was written, one copy is taken out and the other stays.
    std::multiset<std::string> done;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::optional<LineSpoolEntry> entry = parseLineSpoolText(line);
        if (!entry) continue;
        const LineSpoolWrite outcome = write(*entry);
        // Stop ends the replay, but the entries written before it are still taken out below.
        if (outcome == LineSpoolWrite::Stop) break;
        if (outcome == LineSpoolWrite::Written) done.insert(line);
    }
    if (done.empty()) return {};

    // The file now: stations may have added lines, another flush may have taken some out.
    std::optional<FileLock> lock;
    const Descriptor file{openLocked(path_, lock, problem)};
    // A spool missing at the start is no error, but here it is one: entries were written and their
    // lines can no longer be taken out, so `written` stays 0.
    if (file.fd < 0) return problem.empty() ? std::string("it has gone") : problem;
    const std::optional<std::string> now = readAll(file.fd, problem);
    if (!now) return problem;
    std::string kept;
    std::istringstream current(*now);
    for (std::string line; std::getline(current, line);) {
        if (line.empty()) continue;
        // Each match uses up one entry of `done`. `written` counts the lines taken out here, so a
        // line that another flush removed in the meantime is not counted.
        if (const auto found = done.find(line); found != done.end()) {
            done.erase(found);
            ++written;
            continue;
        }
        kept += line + '\n';
    }
    // Written over from the start, then cut: a failure half-way leaves lines twice at worst,
    // never loses one (an entry written twice does no harm).
    for (std::size_t at = 0; at < kept.size();) {
        const ssize_t put =
            ::pwrite(file.fd, kept.data() + at, kept.size() - at, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk.
            return std::string("it cannot be rewritten: ") + std::strerror(put < 0 ? errno : ENOSPC);
        }
        at += static_cast<std::size_t>(put);
    }
    // The cut comes after all the kept lines are in place: with 300 bytes before and 100 kept,
    // bytes 100 to 299 go. Success is reported after fsync has returned.
    if (::ftruncate(file.fd, static_cast<off_t>(kept.size())) != 0 || ::fsync(file.fd) != 0) {
        return std::string("it cannot be rewritten: ") + std::strerror(errno);
    }
    return {};
}

// Reads without the lock, so the count is a snapshot. Lines that do not parse stay in the file but
// are not counted.
std::size_t LineSpool::size() const {
    std::ifstream file(path_);
    std::size_t count = 0;
    for (std::string line; std::getline(file, line);) {
        if (parseLineSpoolText(line)) ++count;
    }
    return count;
}

}  // namespace kelm
