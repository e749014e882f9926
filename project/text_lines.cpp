#include "project/text_lines.h"

#include <cstring>

namespace kelm {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

const char* find(const char* from, const char* end, char wanted) {
    const void* found = std::memchr(from, wanted, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

}  // namespace

TextLines::TextLines(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    position_ = text.data();
    end_ = text.data() + text.size();
    nextNewline_ = find(position_, end_, '\n');
}

bool TextLines::next(std::string_view& line) {
    if (position_ == end_) return false;
    // The "\n" is looked for once per line feed, not once per line, so that a text whose lines
    // end in "\r" alone is not scanned to its end for every line.
    if (nextNewline_ < position_) nextNewline_ = find(position_, end_, '\n');
    const char* lineEnd = find(position_, nextNewline_, '\r');
    const char* following = lineEnd;
    if (lineEnd < end_) {
        ++following;
        if (*lineEnd == '\r' && following < end_ && *following == '\n') ++following;
    }

    const char* first = position_;
    const char* last = lineEnd;
    while (first < last && isBlank(*first)) ++first;
    while (last > first && isBlank(last[-1])) --last;
    line = std::string_view(first, static_cast<std::size_t>(last - first));
    position_ = following;
    ++lineNumber_;
    return true;
}

}  // namespace kelm
