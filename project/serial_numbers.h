#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "project/project_record.h"

namespace kelm {

// The serial numbers of a production run: START, START + STEP, START + 2·STEP, …
struct SerialNumbering {
    std::uint32_t start = 0;
    std::uint32_t step = 1;
};

// "START" or "START:STEP", each a decimal number or a 0x-prefixed hexadecimal one of 32 bits;
// the step is 1 unless given and never 0; otherwise the reason.
Expected<SerialNumbering> parseSerialNumbering(std::string_view text);

// The bytes a serial number takes in the image: 4, little-endian.
inline constexpr std::uint32_t kSerialNumberLength = 4;

// Why a serial number cannot go to `address` in the record's image: the address must be
// 4-aligned, lie with its four bytes in the image area (from the image's start, inside the
// device's flash) and those four bytes must be blank (0xFF) in the image. Empty when it can.
std::string serialAddressProblem(ConstRecordView record, std::uint32_t address);

// Writes `number` as 4 little-endian bytes at `address` (which serialAddressProblem accepts)
// into the record's image and rebuilds the image summary, so the page map and the CRCs cover it.
void putSerialNumber(RecordView record, std::uint32_t address, std::uint32_t number);

// Hands out serial numbers, each once. Without a file the numbers start at START for this
// process. With a file, the file holds the next number (one decimal number on a line; START
// when there is no file yet): each take writes the number after it to the file (atomically,
// under a lock shared with other processes) before the number is handed out, so a number is
// never given twice, even when the program dies right after taking it. Thread-safe.
class SerialNumberSource {
public:
    SerialNumberSource(SerialNumbering numbering, std::string file);

    // Whether the file can be used: empty when it does not exist yet or holds a decimal
    // number and its folder can be written; otherwise why not (unreadable, damaged, not a
    // regular file, its folder missing or write-protected, numbers used up).
    std::string check() const;

    // The next number, already recorded as taken; nothing with the reason in `error` when the
    // file cannot be read or written or the numbers are used up. `account`, when given, is
    // called with the number once the file has recorded it as taken (under the file's lock),
    // so only a number given out is accounted for; a non-empty text from it is a failure: the
    // number is not handed out, the file gets it back, and the text becomes `error`.
    std::optional<std::uint32_t> take(
        std::string& error, const std::function<std::string(std::uint32_t number)>& account = {});

private:
    std::optional<std::uint64_t> readNext(std::string& error) const;

    const SerialNumbering numbering_;
    const std::string file_;
    std::mutex mutex_;
    std::uint64_t next_;
};

}  // namespace kelm
