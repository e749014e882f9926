#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "project/image_area.h"
#include "project/image_read.h"
#include "project/text_lines.h"

namespace kelm {

// Reads a text of records (HEX, S-records) line by line, as TextLines gives the lines: empty
// ones are skipped, each other one goes to `readLine`, which places what it holds and returns
// an empty text, or why the line is bad. The first bad line ends the reading with its number;
// after the last line `imageStart` is the start of `area`.
template <typename ReadLine>
ImageReadResult readRecordLines(std::string_view text, const ImageArea& area, ReadLine&& readLine) {
    ImageReadResult result;
    TextLines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (line.empty()) continue;
        std::string why = readLine(line);
        if (!why.empty()) {
            result.badLine = lines.lineNumber();
            result.error = std::move(why);
            return result;
        }
    }
    result.ok = true;
    result.imageStart = area.start();
    return result;
}

}  // namespace kelm
