/*
 * Runs texts through TextLines and compares the lines that come out, with linesOf() also checking
 * the line numbers on the way.
 */
#include "project/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelm {
namespace {

std::vector<std::string> linesOf(std::string_view text) {
    TextLines lines(text);
    std::vector<std::string> all;
    std::string_view line;
    while (lines.next(line)) {
        // Numbers start at 1; `all` does not hold the current line yet.
        EXPECT_EQ(lines.lineNumber(), all.size() + 1);
        all.emplace_back(line);
    }
    return all;
}

TEST(TextLines, SplitsAtEveryLineEndAndTrimsBlanks) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // "\r\n" is one line end, but "\n\r\n" is two. A line end at the end of the text adds no empty
    // line after it.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\r\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {" \t a b \f\v\r\n", {"a b"}},
        {"\xEF\xBB\xBF:00\n", {":00"}},
        {"\xEF\xBB\xBF", {}},
        {"a\n\xEF\xBB\xBF", {"a", "\xEF\xBB\xBF"}},  // only at the start of the text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(linesOf(c.text), c.lines) << testing::PrintToString(c.text);
    }
}

// Searching for '\n' afresh on each line would scan nearly the whole 300000 bytes again and again;
// this shows as a slow run, not a failed check.
TEST(TextLines, ManyCrOnlyLinesAreReadInOnePass) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "ab\r";
    text += "last\n";
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 100001u);
    EXPECT_EQ(lines.back(), "last");
}

}  // namespace
}  // namespace kelm
