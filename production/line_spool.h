#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm {

// One write the line database could not take: the database it belongs to, the kind of
// statement and its parameters (text, or nothing for NULL), to be run as it is when that
// database is back.
struct LineSpoolEntry {
    // The identity of the line database (kept in its kelm_schema, made when its tables were
    // created) as "id:IDENTITY"; for a record made while the database was never reached,
    // "at:CONNECTION" (the connection string it was meant for).
    std::string database;
    std::string kind;
    std::vector<std::optional<std::string>> values;

    bool operator==(const LineSpoolEntry&) const = default;
};

// The entry as one line of the spool: a version tag, the database, the kind and the values
// separated by tabs, each with %, tab, CR and LF written as %25, %09, %0D and %0A, and NULL as
// a lone "%"; last a check of everything before it (8 hex digits), so a line cut short or
// changed is seen.
std::string lineSpoolText(const LineSpoolEntry& entry);
// The entry a line holds (without its newline); nothing, with why in `reason`, for a line that
// is damaged, cut short or not written by this program.
std::optional<LineSpoolEntry> parseLineSpoolText(std::string_view line, std::string& reason);
std::optional<LineSpoolEntry> parseLineSpoolText(std::string_view line);

// A line of the spool that cannot be read: its number (from 1) and why. It stays in the spool.
struct LineSpoolDamage {
    std::size_t line = 0;
    std::string reason;
};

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

    // Why a record could not be kept in the spool, looked at before any chip is touched: it is
    // not a regular file (a FIFO would hold a writer up), it cannot be written, or its folder
    // does not exist or cannot be written. Empty when it can keep records.
    std::string check() const;

    // Appends the entry; an empty text, or why it could not be kept.
    std::string append(const LineSpoolEntry& entry) const;

    // Hands the entries to `write` in order, until one says Stop; the entries written are
    // taken out of the file, the rest stay, and so does every line that cannot be read: those
    // are named in `damaged`. An empty text, or why the spool could not be read or rewritten.
    // A missing spool holds nothing.
    std::string drain(const std::function<LineSpoolWrite(const LineSpoolEntry&)>& write,
                      std::size_t& written, std::vector<LineSpoolDamage>& damaged) const;

    // How many lines the spool holds, readable or not (0 when there is no spool).
    std::size_t size() const;

private:
    std::string path_;
};

}  // namespace kelm
