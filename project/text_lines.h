#pragma once

#include <cstddef>
#include <string_view>

namespace kelm {

// The lines of a text held in memory, one after the other, without copying: a UTF-8
// byte-order mark at the start is skipped, a line ends at "\r\n", "\n" or a lone "\r", and
// each line comes without the blanks (spaces, tabs, form and line feeds) at its ends.
class TextLines {
public:
    explicit TextLines(std::string_view text);

    // The next line, trimmed (possibly empty); false after the last one.
    bool next(std::string_view& line);

    // The 1-based number of the line `next` gave last.
    std::size_t lineNumber() const { return lineNumber_; }

private:
    const char* position_;
    const char* end_;
    const char* nextNewline_;  // the first "\n" at or after position_, or end_ when none
    std::size_t lineNumber_ = 0;
};

}  // namespace kelm
