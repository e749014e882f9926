#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm {

// One write the line database could not take: the kind of statement and its parameters (text,
// or nothing for NULL), to be run as it is when the database is back.
struct LineSpoolEntry {
    std::string kind;
    std::vector<std::optional<std::string>> values;

    bool operator==(const LineSpoolEntry&) const = default;
};

// The entry as one line of the spool: a version tag, the kind and the values separated by tabs,
// each with %, tab, CR and LF written as %25, %09, %0D and %0A, and NULL as a lone "%".
std::string lineSpoolText(const LineSpoolEntry& entry);
// The entry a line holds (without its newline); nothing for a line this program did not write.
std::optional<LineSpoolEntry> parseLineSpoolText(std::string_view line);

// What became of one entry handed to the database: written; refused for itself (it stays, the
// next entries are tried); or the rest cannot go now (the database is gone, or it is not the
// database the entries belong to): it and the rest stay, in order.
enum class LineSpoolWrite { Written, Refused, Stop };

// The spool: a local file of entries the line database could not take, appended to by every
// station of this computer under an exclusive lock on the file. A flush reads it under the
// lock, writes to the database without holding it (a write may wait for the database), then
// takes out, under the lock again, the entries it wrote. Every entry can be written twice
// without harm (see LineDatabase), so two flushes at once lose nothing.
class LineSpool {
public:
    explicit LineSpool(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // Appends the entry; an empty text, or why it could not be kept.
    std::string append(const LineSpoolEntry& entry) const;

    // Hands the entries to `write` in order, until one says Stop; the entries written are
    // taken out of the file, the rest (and any line that cannot be read) stay. An empty text,
    // or why the spool could not be read or rewritten. A missing spool holds nothing.
    std::string drain(const std::function<LineSpoolWrite(const LineSpoolEntry&)>& write,
                      std::size_t& written) const;

    // How many entries the spool holds (0 when there is no spool).
    std::size_t size() const;

private:
    std::string path_;
};

}  // namespace kelm
