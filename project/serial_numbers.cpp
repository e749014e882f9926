/*
 * Parses the numbering of a run, checks and fills the place of a number in the image, and hands
 * numbers out one at a time. The state is next_ when no file is named, otherwise the serial file,
 * which is read anew on each take so that processes can share it. take holds off threads with
 * mutex_ and processes with SerialFileLock while it reads, advances and calls account.
 * serialAddressProblem has to accept an address before putSerialNumber writes there. Numbers are
 * computed in 64 bits, so passing the 32-bit end gives a value too large instead of a wrap to 0.
 */
#include "project/serial_numbers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/text_format.h"
#include "project/file_io.h"
#include "project/image_summary.h"
#include "platform/file_lock.h"
#include "platform/path_kind.h"

namespace kelm {
namespace {

constexpr std::uint64_t kLargestSerial = std::numeric_limits<std::uint32_t>::max();
// A serial file holds one number; anything longer is not one.
constexpr std::size_t kSerialFileLimit = 64;
// How long a take waits for another process that takes a number from the same file.
constexpr auto kLockWaitLimit = std::chrono::seconds(10);
constexpr auto kLockRetry = std::chrono::milliseconds(10);

// Accepts the whole text or nothing: from_chars must stop exactly at the end, so "12 " and "5x"
// fail, as does a value beyond 64 bits. A lone "0x" is too short for the prefix branch and fails
// at the 'x'.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A serial file holds a plain decimal number: digits only.
std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    // Unlike parseNumber this takes no 0x prefix: "0x10" stops at the 'x' and gives nothing.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool digitsOnly =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (text.empty() || !digitsOnly || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Holds an exclusive flock on "FILE.lock" beside the file a path names, for one take.
class SerialFileLock {
public:
    explicit SerialFileLock(const std::string& file, std::string& error) {
        const std::string lockPath = fileNamedBy(file) + ".lock";
        std::string problem;
        fd_ = platform::openLockFile(lockPath, problem);
        if (fd_ < 0) {
            error = "its lock file " + lockPath + " cannot be opened: " + problem;
            return;
        }
        const auto giveUp = std::chrono::steady_clock::now() + kLockWaitLimit;
        for (;;) {
            const platform::LockAttempt attempt = platform::tryLockFile(fd_, problem);
            if (attempt == platform::LockAttempt::Locked) break;
            // Busy is retried until the deadline, while a failure ends the wait at once. The clock
            // is read after the attempt, so at least one is made.
            if (attempt == platform::LockAttempt::Failed ||
                std::chrono::steady_clock::now() >= giveUp) {
                error = attempt == platform::LockAttempt::Busy ? "in use by another process"
                                                               : problem;
                platform::closeLockFile(fd_);
                // Back to -1, so held() is false and the destructor does not get a descriptor that
                // is already closed.
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(kLockRetry);
        }
    }
    ~SerialFileLock() { platform::closeLockFile(fd_); }
    SerialFileLock(const SerialFileLock&) = delete;
    SerialFileLock& operator=(const SerialFileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

Expected<SerialNumbering> parseSerialNumbering(std::string_view text) {
    const std::size_t colon = text.find(':');
    // Without a colon find gives npos, and substr then returns the whole text. "100:5" gives 100
    // and 5; "100:" leaves an empty step, which parseNumber refuses.
    const std::optional<std::uint64_t> start = parseNumber(text.substr(0, colon));
    const std::optional<std::uint64_t> step =
        colon == std::string_view::npos ? std::optional<std::uint64_t>(1)
                                        : parseNumber(text.substr(colon + 1));
    if (!start || !step) {
        return Reason{"'" + std::string(text) +
                      "' is not START[:STEP] (decimal numbers, or hexadecimal with 0x)"};
    }
    // Values from 4294967296 up to the 64-bit limit get this reason; larger ones already failed in
    // parseNumber and got the one above.
    if (*start > kLargestSerial || *step > kLargestSerial) {
        return Reason{"'" + std::string(text) +
                      "': a serial number has 32 bits (at most 4294967295)"};
    }
    if (*step == 0) {
        return Reason{"'" + std::string(text) + "': the step must not be 0"};
    }
    return SerialNumbering{static_cast<std::uint32_t>(*start), static_cast<std::uint32_t>(*step)};
}

std::string serialAddressProblem(ConstRecordView record, std::uint32_t address) {
    if (address % kSerialNumberLength != 0) {
        return formatText("the serial-number address 0x%08X is not a multiple of 4", address);
    }
    const std::uint64_t imageStart = record.get(field::imageStart);
    const std::uint64_t flashBase = record.get(field::flashBase);
    // The usable range is the overlap of image area and flash, [first, end). With both at
    // 0x08000000 and a 0x20000 flash, end is 0x08020000 and the last address accepted is
    // 0x0801FFFC. The sums are 64-bit so that areas near the top of the address space do not wrap.
    const std::uint64_t first = std::max(imageStart, flashBase);
    const std::uint64_t flashEnd = flashBase + record.get(field::flashSize);
    const std::uint64_t end = std::min(imageStart + layout::kImageCapacity, flashEnd);
    if (end <= first) {
        return formatText(
            "the serial-number address 0x%08X cannot be used: the image area 0x%08X-0x%08X does "
            "not reach into the flash 0x%08X-0x%08X",
            address, static_cast<unsigned>(imageStart),
            static_cast<unsigned>(imageStart + layout::kImageCapacity - 1),
            static_cast<unsigned>(flashBase), static_cast<unsigned>(flashEnd - 1));
    }
    if (address < first || std::uint64_t{address} + kSerialNumberLength > end) {
        return formatText(
            "the serial-number address 0x%08X lies outside the image area 0x%08X-0x%08X",
            address, static_cast<unsigned>(first), static_cast<unsigned>(end - 1));
    }
    // address is at least first, and so at least imageStart, which keeps the offset from going
    // below 0 and the four bytes inside image().
    const std::uint8_t* bytes = record.image().data() + (address - imageStart);
    if (!std::all_of(bytes, bytes + kSerialNumberLength,
                     [](std::uint8_t byte) { return byte == 0xFF; })) {
        return formatText(
            "the image holds data at the serial-number address 0x%08X (its 4 bytes must be "
            "blank, 0xFF)",
            address);
    }
    return {};
}

void putSerialNumber(RecordView record, std::uint32_t address, std::uint32_t number) {
    storeLe32(record.image().data() + (address - record.get(field::imageStart)), number);
    // Has to follow the write, because the summary is computed from the image bytes.
    summariseImage(record);
}

SerialNumberSource::SerialNumberSource(SerialNumbering numbering, std::string file)
    : numbering_(numbering), file_(std::move(file)), next_(numbering.start) {}

std::optional<std::uint64_t> SerialNumberSource::readNext(std::string& error) const {
    // Look before opening: reading a FIFO would wait for a writer.
    std::error_code statusError;
    const std::filesystem::file_status status = std::filesystem::status(file_, statusError);
    // A missing file is a fresh start, not an error. Once a file exists its number counts and
    // START is not looked at.
    if (status.type() == std::filesystem::file_type::not_found) return numbering_.start;
    if (status.type() != std::filesystem::file_type::regular) {
        error = "serial file " + file_ + " is not a regular file";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    // One byte more than the limit is asked for, so a file of 65 bytes or more can be told from
    // one of exactly 64.
    if (std::string problem = readFileHead(file_, kSerialFileLimit + 1, bytes); !problem.empty()) {
        error = "serial file " + file_ + " cannot be read: " + problem;
        return std::nullopt;
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // take ends the file with a newline. Blanks at the front are not removed and make parseDecimal
    // fail.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    const std::optional<std::uint64_t> next =
        bytes.size() > kSerialFileLimit ? std::nullopt : parseDecimal(text);
    if (!next) {
        error = "serial file " + file_ + " does not hold a decimal number";
        return std::nullopt;
    }
    return next;
}

// Changes no number and takes no lock: it uses only the const members, and take repeats the
// reading and the range check under the lock.
std::string SerialNumberSource::check() const {
    if (file_.empty()) return {};
    // Each take writes a new file and a lock file into the file's folder.
    const std::filesystem::path named = fileNamedBy(file_);
    const std::filesystem::path folder =
        named.has_parent_path() ? named.parent_path() : std::filesystem::path(".");
    std::string reason;
    switch (platform::checkWritableFolder(folder.string(), reason)) {
        case platform::FolderAccess::Writable:
            break;
        case platform::FolderAccess::Missing:
            return "serial file " + file_ + ": its folder " + folder.string() + " does not exist";
        case platform::FolderAccess::Refused:
            return "serial file " + file_ + ": its folder " + folder.string() +
                   " cannot be written: " + reason;
    }
    std::string error;
    const std::optional<std::uint64_t> next = readNext(error);
    if (next && *next > kLargestSerial) {
        return "serial file " + file_ + ": the serial numbers are used up (the next one, " +
               std::to_string(*next) + ", has more than 32 bits)";
    }
    // Empty after a good read, since readNext sets it only when it fails.
    return error;
}

std::optional<std::uint32_t> SerialNumberSource::take(
    std::string& error, const std::function<std::string(std::uint32_t number)>& account) {
    // Held through account as well, so account must not call take on the same object: std::mutex
    // is not recursive. Other threads also wait here while this one waits for the file lock.
    std::lock_guard lock(mutex_);
    const auto accounted = [&account, &error](std::uint64_t number) {
        if (!account) return true;
        error = account(static_cast<std::uint32_t>(number));
        return error.empty();
    };
    if (file_.empty()) {
        if (next_ > kLargestSerial) {
            error = "the serial numbers are used up (the next one has more than 32 bits)";
            return std::nullopt;
        }
        // Asked before next_ moves, so a refusal leaves the number to be offered again by the next
        // take.
        if (!accounted(next_)) return std::nullopt;
        const std::uint64_t number = next_;
        // With next_ at 4294967295 and step 1 it becomes 4294967296, which the check above refuses
        // on the next take.
        next_ += numbering_.step;
        return static_cast<std::uint32_t>(number);
    }
    std::string lockError;
    // Lives until take returns, so no process that uses the lock can read the file between the
    // advance and a possible setting back.
    const SerialFileLock fileLock(file_, lockError);
    if (!fileLock.held()) {
        error = "serial file " + file_ + ": " + lockError;
        return std::nullopt;
    }
    const std::optional<std::uint64_t> number = readNext(error);
    if (!number) return std::nullopt;
    if (*number > kLargestSerial) {
        error = "serial file " + file_ + ": the serial numbers are used up (the next one, " +
                std::to_string(*number) + ", has more than 32 bits)";
        return std::nullopt;
    }
    const auto keep = [this](std::uint64_t next) {
        const std::string text = std::to_string(next) + "\n";
        return replaceFile(file_,
                           {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    // The number counts as given once the file holds the one after it; only then is it
    // accounted for (a number nobody got has no record).
    if (const std::string problem = keep(*number + numbering_.step); !problem.empty()) {
        error = "serial file " + file_ + " cannot be written: " + problem;
        return std::nullopt;
    }
    if (!accounted(*number)) {
        // Not handed out: the file gets the number back, so it is not lost.
        if (const std::string problem = keep(*number); !problem.empty()) {
            error += "; serial number " + std::to_string(*number) +
                     " is skipped, as the serial file cannot be set back: " + problem;
        }
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*number);
}

}  // namespace kelm
