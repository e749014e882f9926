/*
 * Keeps database writes that could not be delivered as text lines in a local file and plays them
 * back later. lineSpoolText and parseLineSpoolText turn an entry into a line and back, and append
 * hands such a line to ProductionLog, which does the locking and writing. drain copies the file
 * under its lock, runs the callback on the copy, then locks and reads the file again to take out
 * what was written. Between those two passes a line is known only by its exact bytes, because
 * other writers may have moved it.
 */
#include "production/line_spool.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "production/file_lock.h"
#include "production/production_log.h"
#include "platform/path_kind.h"
#include "platform/shared_file.h"

namespace kelm {
namespace {

constexpr std::string_view kVersionTag = "kelm-spool-2";
// Lines of the first spool named no database: which one they belong to cannot be known.
constexpr std::string_view kFirstVersionTag = "kelm-spool-1";
constexpr char kNull = '%';

// The check that ends a line: FNV-1a of the text before it, as 8 hex digits.
std::string checkOf(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        // Without the cast a byte above 0x7F would be sign-extended where char is signed, and the
        // check would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    // Eight digits and the closing zero; %08x pads small hashes, so the check has a fixed width.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", hash);
    return digits;
}

// The % must be escaped too, or a value holding one would read back as a code, and the value "%"
// as NULL. "5%" followed by a tab becomes "5%25%09"; an empty value stays an empty field, distinct
// from NULL.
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
        // Near the end of the field this gives fewer than two characters, which match no code, so
        // a cut code is refused. A lone "%" is refused as well: callers must test for NULL before
        // they come here.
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
    ~Descriptor() { platform::closeSharedFile(fd); }
};

}  // namespace

std::string lineSpoolText(const LineSpoolEntry& entry) {
    std::string line(kVersionTag);
    line += '\t' + escaped(entry.database);
    line += '\t' + escaped(entry.kind);
    for (const std::optional<std::string>& value : entry.values) {
        line += '\t';
        line += value ? escaped(*value) : std::string(1, kNull);
    }
    // The check covers the escaped text up to, but not including, the tab before it. An entry with
    // the values "a" and NULL gives six fields: tag, database, kind, a, % and check.
    return line + '\t' + checkOf(line);
}

std::optional<LineSpoolEntry> parseLineSpoolText(std::string_view line, std::string& reason) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        // Adjacent tabs give an empty field, which is an empty value and must not be skipped. Even
        // an empty line gives one field, so fields[0] below exists.
        fields.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    if (fields[0] == kFirstVersionTag) {
        reason = "it was written by an earlier version of the program, which did not name the "
                 "line database it belongs to";
        return std::nullopt;
    }
    if (fields[0] != kVersionTag) {
        reason = "it is not a record of this program's spool";
        return std::nullopt;
    }
    const std::size_t lastTab = line.rfind('\t');
    // Tag, database, kind and check are the least a line can have; an entry without values has
    // exactly these four. The check is taken over the raw line, before unescaping, as it was when
    // written.
    if (fields.size() < 4 || checkOf(line.substr(0, lastTab)) != fields.back()) {
        reason = "it is cut short or changed (its check does not match)";
        return std::nullopt;
    }
    fields.pop_back();
    LineSpoolEntry entry;
    const std::optional<std::string> database = unescaped(fields[1]);
    const std::optional<std::string> kind = unescaped(fields[2]);
    if (!database || database->empty() || !kind || kind->empty()) {
        reason = "it names no database or no kind of record";
        return std::nullopt;
    }
    entry.database = *database;
    entry.kind = *kind;
    for (std::size_t i = 3; i < fields.size(); ++i) {
        // Tested before unescaping, which would refuse the lone % as a broken code.
        if (fields[i] == std::string_view(&kNull, 1)) {
            entry.values.emplace_back();
            continue;
        }
        std::optional<std::string> value = unescaped(fields[i]);
        if (!value) {
            // Values are counted from 1 for the reader: fields[3] is value 1.
            reason = "its value " + std::to_string(i - 2) + " holds a % that is not %25, %09, "
                     "%0D or %0A";
            return std::nullopt;
        }
        entry.values.push_back(std::move(value));
    }
    return entry;
}

std::optional<LineSpoolEntry> parseLineSpoolText(std::string_view line) {
    std::string ignored;
    return parseLineSpoolText(line, ignored);
}

std::string LineSpool::check() const {
    const platform::PathStatus status = platform::examinePath(path_);
    switch (status.kind) {
        case platform::PathKind::Fifo:
            return "it is a FIFO, not a regular file";
        case platform::PathKind::Directory:
            return "it is a folder, not a file";
        case platform::PathKind::Device:
        case platform::PathKind::Other:
            return "it is a device or other special file, not a regular file";
        case platform::PathKind::Regular: {
            // Opening is the whole test; nothing is written to the spool.
            const Descriptor file{
                platform::openSharedFile(path_, platform::SharedFileAccess::AppendWriteOnly)};
            if (file.fd < 0) return std::string("it cannot be written: ") + std::strerror(errno);
            return {};
        }
        case platform::PathKind::Missing:
            break;
    }
    // A Missing status can also carry an error; only without one is the name taken as free and its
    // folder looked at.
    if (!status.error.empty()) return "it cannot be examined: " + status.error;
    const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
    // A bare file name has an empty parent path and means the current folder.
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    if (platform::examinePath(folder).kind != platform::PathKind::Directory) {
        return "its folder " + folder + " does not exist";
    }
    std::string reason;
    if (platform::checkWritableFolder(folder, reason) != platform::FolderAccess::Writable) {
        return "its folder " + folder + " cannot be written: " + reason;
    }
    return {};
}

std::string LineSpool::append(const LineSpoolEntry& entry) const {
    ProductionLog file;
    if (std::string problem = file.open(path_); !problem.empty()) return problem;
    // lineSpoolText leaves the newline out and appendLine writes its text as it is, so the newline
    // is added here. The log is opened for this one line and closed on return.
    return file.appendLine(lineSpoolText(entry) + '\n');
}

namespace {

// The whole of an open file, from its start.
std::optional<std::string> readAll(int fd, std::string& problem) {
    std::string text;
    char buffer[65536];
    for (std::uint64_t at = 0;;) {
        const std::int64_t got = platform::readAt(fd, buffer, sizeof buffer, at);
        if (got < 0) {
            problem = std::string("it cannot be read: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        // Advances by what was really read, so short reads are harmless; only a read of 0 bytes
        // ends the loop.
        at += static_cast<std::uint64_t>(got);
    }
}

// Opens the spool for reading and writing and takes its lock; the descriptor stays -1, with
// the reason in `problem`, when it cannot be had (a missing spool gives no reason).
int openLocked(const std::string& path, std::optional<FileLock>& lock, std::string& problem) {
    const int fd = platform::openSharedFile(path, platform::SharedFileAccess::ReadWrite);
    if (fd < 0) {
        // For a missing spool `problem` is left untouched: drain passes it in empty and tells the
        // two cases apart by that.
        if (errno != ENOENT) problem = std::string("it cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    if (!platform::isRegularFile(fd)) {
        problem = "it is not a regular file";
        platform::closeSharedFile(fd);
        return -1;
    }
    lock.emplace(fd);
    if (!lock->held()) {
        problem = "its lock " + lock->problem();
        lock.reset();
        platform::closeSharedFile(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string LineSpool::drain(const std::function<LineSpoolWrite(const LineSpoolEntry&)>& write,
                             std::size_t& written, std::vector<LineSpoolDamage>& damaged) const {
    written = 0;
    damaged.clear();
    std::string problem;
    std::string text;
    {
        std::optional<FileLock> lock;
        const Descriptor file{openLocked(path_, lock, problem)};
        // With a missing spool this returns the empty text, so drain succeeds with nothing
        // written.
        if (file.fd < 0) return problem;
        const std::optional<std::string> read = readAll(file.fd, problem);
        if (!read) return problem;
        text = *read;
    }

    // A multiset, because equal lines are separate entries. If two equal lines were written and a
    // third was appended meanwhile, the second pass takes out two and keeps one.
    std::multiset<std::string> done;
    std::istringstream lines(text);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Empty lines are counted too, so the number reported for a damaged line is its place in
        // the file as read.
        ++number;
        if (line.empty()) continue;
        std::string reason;
        const std::optional<LineSpoolEntry> entry = parseLineSpoolText(line, reason);
        if (!entry) {
            damaged.push_back({number, reason});
            continue;
        }
        const LineSpoolWrite outcome = write(*entry);
        // The entry that got Stop is not in `done`, and damaged lines after it are not reported by
        // this call.
        if (outcome == LineSpoolWrite::Stop) break;
        if (outcome == LineSpoolWrite::Written) done.insert(line);
    }
    if (done.empty()) return {};

    // The file now: stations may have added lines, another flush may have taken some out.
    std::optional<FileLock> lock;
    const Descriptor file{openLocked(path_, lock, problem)};
    // Here a missing file is an error, unlike in the first pass: entries were written whose lines
    // should still be there.
    if (file.fd < 0) return problem.empty() ? std::string("it has gone") : problem;
    const std::optional<std::string> now = readAll(file.fd, problem);
    if (!now) return problem;
    std::string kept;
    std::istringstream current(*now);
    for (std::string line; std::getline(current, line);) {
        if (line.empty()) continue;
        if (const auto found = done.find(line); found != done.end()) {
            done.erase(found);
            // Counts lines taken out, not successful calls of `write`: a line another flush has
            // already removed is not counted here.
            ++written;
            continue;
        }
        // Refused, damaged and newly added lines all come through here, in their order, and each
        // ends in a newline even if the last one had none.
        kept += line + '\n';
    }
    // Written over from the start, then cut: a failure half-way leaves lines twice at worst,
    // never loses one (an entry written twice does no harm).
    for (std::size_t at = 0; at < kept.size();) {
        const std::int64_t put = platform::writeAt(file.fd, kept.data() + at, kept.size() - at, at);
        // A write of 0 bytes sets no errno, so it is reported as a full disk; going on would loop
        // without end.
        if (put <= 0) {
            return std::string("it cannot be rewritten: ") + std::strerror(put < 0 ? errno : ENOSPC);
        }
        at += static_cast<std::size_t>(put);
    }
    // If every line was taken out, the loop above does nothing and this empties the file.
    if (!platform::truncateFile(file.fd, kept.size()) || !platform::syncFile(file.fd)) {
        return std::string("it cannot be rewritten: ") + std::strerror(errno);
    }
    return {};
}

// Counts non-empty lines without parsing them and without the lock, so the number is that of the
// moment. A spool that cannot be read counts as 0, like a missing one.
std::size_t LineSpool::size() const {
    // Opened without waiting, and read only when a regular file: a FIFO would hold it up.
    const Descriptor file{platform::openSharedFile(path_, platform::SharedFileAccess::ReadOnly)};
    if (file.fd < 0 || !platform::isRegularFile(file.fd)) return 0;
    std::string problem;
    const std::optional<std::string> text = readAll(file.fd, problem);
    if (!text) return 0;
    std::size_t count = 0;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) ++count;
    }
    return count;
}

}  // namespace kelm
