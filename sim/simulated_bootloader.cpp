/*
 * Plays the device end of a serial bootloader protocol on a simulated line, answering from a chip
 * model. serve() runs on its own thread, takes a sync byte or a command pair and passes a valid
 * command to its handler, which pulls in the rest of its frames with nextFrameByte(). Frames pass
 * through frameArrived(), where receive faults act, and answers go through reply(), which may
 * alter or withhold bytes, to transmit(), which paces them. Once the thread runs, the protocol
 * state belongs to it alone; the traffic records, counters and Go address are shared with callers
 * under recordMutex_.
 */
#include "sim/simulated_bootloader.h"

#include <array>
#include <utility>

#include "drivers/serial/serial_port_list.h"

namespace kelm {

namespace {

// The bootloader's command codes: the simulator's own copy, written from the protocol and not
// shared with the driver, so that a mistake in the driver's codes cannot pass the tests by
// being made on both sides of the line.
constexpr std::uint8_t ISP_SYNC = 0x7F;
constexpr std::uint8_t ISP_ACK = 0x79;
constexpr std::uint8_t ISP_NACK = 0x1F;
constexpr std::uint8_t ISP_GET = 0x00;
constexpr std::uint8_t ISP_GET_ID = 0x02;
constexpr std::uint8_t ISP_READ = 0x11;
constexpr std::uint8_t ISP_GO = 0x21;
constexpr std::uint8_t ISP_WRITE = 0x31;
constexpr std::uint8_t ISP_ERASE = 0x43;
// These two are not command codes: they come as the first byte after an erase command's ACK and
// choose how the numbers that follow are read.
constexpr std::uint8_t ISP_PAGE_LIST = 0x10;
constexpr std::uint8_t ISP_SECTOR_LIST = 0x20;

// Longest single wait of the serving thread while idle; stop() wakes it earlier.
constexpr int kIdlePassMs = 200;
// The name of the terminal in this process's port list.
constexpr const char* kPortDescription = "Simulated KM64A210Q3R8 serial bootloader";
// Longest wait for the client to make room for a reply.
constexpr int kWriteLimitMs = 1000;
constexpr std::uint32_t kBitsPerByte = 11;  // start, 8 data, parity, stop

// Passing one result as the next start chains the sum, so a length or kind byte held outside the
// buffer can be included.
std::uint8_t xorOf(const std::uint8_t* bytes, std::size_t count, std::uint8_t start) {
    for (std::size_t i = 0; i < count; ++i) start ^= bytes[i];
    return start;
}

// Rounds up, so 0.3 ms left gives 1 and a result of 0 means the moment has really come; rounding
// down would make callers give up early. The cap of 1 << 30 keeps the value within int.
int millisecondsUntil(std::chrono::steady_clock::time_point when) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

// Only a reference to the chip is kept, and the serving thread uses it, so the chip must outlive
// this object.
SimulatedBootloader::SimulatedBootloader(SimulatedChip& chip, SimulatedBootloaderOptions options)
    : chip_(chip), options_(options), line_(platform::SimulatedLine::create()) {}

// A std::thread destroyed while still joinable ends the program, so the thread is joined before
// the members go.
SimulatedBootloader::~SimulatedBootloader() { stop(); }

bool SimulatedBootloader::start() {
    if (serving()) return true;
    if (!line_->Open(lastError_)) return false;
    // Both flags are set before the thread exists, so serve() sees them from its first pass. A
    // stop flag left over from an earlier run would end it at once.
    synchronised_ = options_.startSynchronised;
    stopRequested_.store(false);
    thread_ = std::thread([this] { serve(); });
    listed_ = std::make_unique<ServedTerminal>(line_->DevicePath(), kPortDescription);
    comPort_ = listed_->comNumber();
    return true;
}

void SimulatedBootloader::stop() {
    // The port leaves the list first, so that nobody finds it there once its thread has gone.
    listed_.reset();
    if (!thread_.joinable()) return;
    // The flag goes up before the line is woken: a thread woken first could find stopping() still
    // false and go back to waiting.
    stopRequested_.store(true);
    line_->RequestStop();
    thread_.join();
    // Done only after the join, when no wait is left that needs the request; a later start() then
    // finds the line without it.
    line_->ClearStop();
}

const std::string& SimulatedBootloader::devicePath() const { return line_->DevicePath(); }


// Returns a copy made under the lock, because the serving thread may be appending to the record
// meanwhile.
std::vector<std::uint8_t> SimulatedBootloader::received() const {
    std::lock_guard lock(recordMutex_);
    return received_;
}

std::vector<std::uint8_t> SimulatedBootloader::sent() const {
    std::lock_guard lock(recordMutex_);
    return sent_;
}

// The frame and command counters and the Go address are left alone, so faults set by number keep
// their place in the session.
void SimulatedBootloader::clearRecords() {
    std::lock_guard lock(recordMutex_);
    received_.clear();
    sent_.clear();
}

std::uint64_t SimulatedBootloader::frameCount() const {
    std::lock_guard lock(recordMutex_);
    return frameCount_;
}

std::uint32_t SimulatedBootloader::commandCount() const {
    std::lock_guard lock(recordMutex_);
    return commandCount_;
}

std::optional<std::uint32_t> SimulatedBootloader::goAddress() const {
    std::lock_guard lock(recordMutex_);
    return goAddress_;
}

// ---- protocol ----------------------------------------------------------------------------

void SimulatedBootloader::serve() {
    while (!stopping()) {
        // Without a deadline this comes back empty after each idle pass, which lets the loop look
        // at stopping() again.
        const std::optional<std::uint8_t> first = nextByte(std::nullopt);
        if (!first) continue;
        // Command 0 at offset 0 is what a WrongByte for sync answers is matched against, so both
        // are reset before anything is sent.
        currentCommand_ = 0;
        replyOffset_ = 0;
        std::uint8_t code = *first;
        // A sync byte is a frame by itself. Once synchronised, other codes wait for a second byte,
        // while 0x7F is answered without one.
        if (!synchronised_ || code == ISP_SYNC) {
            if (!frameArrived(code)) continue;
            if (!synchronised_) {
                // Waiting for the sync byte; anything else is line noise.
                if (code == ISP_SYNC) {
                    synchronised_ = true;
                    reply({ISP_ACK});
                }
            } else {
                reply({ISP_NACK});
            }
            continue;
        }
        // A code whose second byte does not come in time is dropped unanswered, and counts neither
        // as a frame nor as a command.
        std::optional<std::uint8_t> second = nextFrameByte();
        if (!second || !frameArrived(*second)) continue;
        {
            // The number is given before the pair is checked, so malformed and unsupported
            // commands use one up too, and nackAtCommand must count them.
            std::lock_guard lock(recordMutex_);
            currentCommand_ = ++commandCount_;
        }
        replyOffset_ = 0;
        // The second byte is the complement of the code: Read is 11 EE, and 0x11 ^ 0xEE = 0xFF. A
        // Checksum fault turns EE into EF, the XOR gives 0xFE and the command gets a NACK.
        const bool valid = (code ^ *second) == 0xFF && supports(code);
        if (!valid || options_.nackAtCommand == currentCommand_) {
            reply({ISP_NACK});
            continue;
        }
        handleCommand(code);
    }
}

bool SimulatedBootloader::supports(std::uint8_t code) const {
    switch (code) {
        case ISP_GET:
        case ISP_GET_ID:
        case ISP_READ:
        case ISP_GO:
        case ISP_WRITE:
            return true;
        default:
            // The test for 0 comes first because 0 means that there is no erase command. The other
            // erase code is refused even though handleErase() could parse it.
            return options_.eraseCommand != 0 && code == options_.eraseCommand;
    }
}

void SimulatedBootloader::handleCommand(std::uint8_t code) {
    switch (code) {
        case ISP_GET:
            handleGet();
            break;
        case ISP_GET_ID:
            handleGetId();
            break;
        case ISP_READ:
            handleRead();
            break;
        case ISP_WRITE:
            handleWrite();
            break;
        case ISP_GO:
            handleGo();
            break;
        // supports() has already turned away unknown codes, so only the configured erase command
        // gets here.
        default:
            handleErase(code);
            break;
    }
}

void SimulatedBootloader::handleGet() {
    std::vector<std::uint8_t> codes = {ISP_GET, ISP_GET_ID, ISP_READ, ISP_GO, ISP_WRITE};
    if (options_.eraseCommand != 0) codes.push_back(options_.eraseCommand);
    // The count covers the command codes but not the version byte. With an erase command it is 6
    // and the answer is 10 bytes long; without one it is 5 and 9.
    std::vector<std::uint8_t> answer = {ISP_ACK, static_cast<std::uint8_t>(codes.size()),
                                        options_.version};
    answer.insert(answer.end(), codes.begin(), codes.end());
    answer.push_back(ISP_ACK);
    reply(answer.data(), answer.size());
}

void SimulatedBootloader::handleGetId() {
    // 0x01 is the number of ID bytes less one, and the ID goes high byte first: 0x0440 is sent as
    // 79 01 04 40 79.
    reply({ISP_ACK, 0x01, static_cast<std::uint8_t>(options_.chipId >> 8),
           static_cast<std::uint8_t>(options_.chipId), ISP_ACK});
}

// Empty means that the caller must return without a reply, since the frame was incomplete or a
// fault has dealt with it. An address may come back with `valid` false, so callers test both
// before using it.
std::optional<std::uint32_t> SimulatedBootloader::receiveAddress(bool& valid) {
    std::array<std::uint8_t, 5> frame{};
    if (!nextFrameBytes(frame.data(), frame.size()) || !frameArrived(frame[4])) {
        return std::nullopt;
    }
    // Most significant byte first: 08 00 00 00 with checksum 08 gives 0x08000000. The check
    // follows frameArrived(), which may have changed frame[4].
    valid = xorOf(frame.data(), 4, 0) == frame[4];
    return (std::uint32_t{frame[0]} << 24) | (std::uint32_t{frame[1]} << 16) |
           (std::uint32_t{frame[2]} << 8) | frame[3];
}

void SimulatedBootloader::handleRead() {
    reply({ISP_ACK});
    bool valid = false;
    const std::optional<std::uint32_t> address = receiveAddress(valid);
    if (!address) return;
    std::uint8_t probe = 0;
    // Reading one byte tests whether the address is readable at all, because the length is not
    // known yet. The whole range is tested again once it is.
    if (!valid || chip_.read(*address, {&probe, 1}) != Success) {
        reply({ISP_NACK});
        return;
    }
    reply({ISP_ACK});
    std::array<std::uint8_t, 2> length{};
    if (!nextFrameBytes(length.data(), length.size()) || !frameArrived(length[1])) return;
    // The length byte is the count less one, and one more place in front holds the ACK: FF 00 asks
    // for 256 bytes and makes an answer of 257.
    std::vector<std::uint8_t> answer(1u + length[0] + 1u);
    // The data is read in behind the ACK's place, and the buffer is sent only if the length pair
    // and the whole range are good; otherwise a lone NACK goes out.
    if ((length[0] ^ length[1]) != 0xFF ||
        chip_.read(*address, {answer.data() + 1, answer.size() - 1}) != Success) {
        reply({ISP_NACK});
        return;
    }
    answer[0] = ISP_ACK;
    reply(answer.data(), answer.size());
}

void SimulatedBootloader::handleWrite() {
    reply({ISP_ACK});
    bool valid = false;
    const std::optional<std::uint32_t> address = receiveAddress(valid);
    if (!address) return;
    // Only the checksum is judged here. An address that cannot be written is acknowledged now and
    // gets its NACK after the data.
    if (!valid) {
        reply({ISP_NACK});
        return;
    }
    reply({ISP_ACK});
    // Length, data and checksum form one frame, so frameArrived() is called once, on the checksum.
    // The length is the count less one, giving 1 to 256 bytes.
    const std::optional<std::uint8_t> lengthByte = nextFrameByte();
    if (!lengthByte) return;
    std::vector<std::uint8_t> data(*lengthByte + 1u);
    std::uint8_t checksum = 0;
    if (!nextFrameBytes(data.data(), data.size()) || !nextFrameBytes(&checksum, 1) ||
        !frameArrived(checksum)) {
        return;
    }
    // The checksum covers the length byte as well: length 01 with data AA 55 needs 01 ^ AA ^ 55 =
    // FE. The && below keeps the chip untouched when it does not match.
    const bool intact = xorOf(data.data(), data.size(), *lengthByte) == checksum;
    reply({intact && chip_.write(*address, data) == Success ? ISP_ACK : ISP_NACK});
}

void SimulatedBootloader::handleGo() {
    reply({ISP_ACK});
    bool valid = false;
    const std::optional<std::uint32_t> address = receiveAddress(valid);
    if (!address) return;
    std::uint8_t probe = 0;
    // Go asks only that the address be readable; what is stored there is not looked at.
    if (!valid || chip_.read(*address, {&probe, 1}) != Success) {
        reply({ISP_NACK});
        return;
    }
    {
        // Recorded before the acknowledge, so that a client that has seen it finds the jump.
        std::lock_guard lock(recordMutex_);
        goAddress_ = *address;
    }
    reply({ISP_ACK});
    // The application runs; the next session starts with a new sync.
    synchronised_ = false;
}

void SimulatedBootloader::handleErase(std::uint8_t code) {
    reply({ISP_ACK});
    const std::optional<std::uint8_t> kind = nextFrameByte();
    if (!kind) return;
    bool erased = false;
    if (*kind == 0xFF) {
        // Whole chip: FF then checksum 00 (0x43), or FF FF then checksum 00 (0x44).
        std::array<std::uint8_t, 2> rest{};
        // The rest is one byte for 0x43 and two for the other erase command. Its last byte is the
        // checksum, the one handed to frameArrived().
        const std::size_t restLength = code == ISP_ERASE ? 1 : 2;
        if (!nextFrameBytes(rest.data(), restLength) || !frameArrived(rest[restLength - 1])) {
            return;
        }
        const bool wellFormed =
            code == ISP_ERASE ? rest[0] == 0x00 : rest[0] == 0xFF && rest[1] == 0x00;
        erased = wellFormed && chip_.eraseChip() == Success;
    } else if (*kind == ISP_PAGE_LIST || *kind == ISP_SECTOR_LIST) {
        const std::optional<std::uint8_t> countMinusOne = nextFrameByte();
        if (!countMinusOne) return;
        bool abandoned = false;
        erased = eraseList(*kind, *countMinusOne, abandoned);
        // After a stop or a fault that has swallowed the list nothing more may be sent; the fault
        // has given its own answer, if it has one.
        if (stopping() || abandoned) return;
    } else {
        reply({ISP_NACK});
        return;
    }
    reply({erased ? ISP_ACK : ISP_NACK});
}

bool SimulatedBootloader::eraseList(std::uint8_t kind, std::uint8_t countMinusOne,
                                    bool& abandoned) {
    // Each number takes two bytes and the count byte is one less than the count, so 00 means one
    // number and FF means 256, or 512 bytes.
    std::vector<std::uint8_t> numbers(2u * (countMinusOne + 1u));
    std::uint8_t checksum = 0;
    if (!nextFrameBytes(numbers.data(), numbers.size()) || !nextFrameBytes(&checksum, 1)) {
        return false;
    }
    if (!frameArrived(checksum)) {
        abandoned = true;
        return false;
    }
    // The checksum also covers the two bytes handleErase() took off the line: for sector 3 alone
    // the frame is 20 00 03 00 and the checksum 23.
    const std::uint8_t expected = xorOf(numbers.data(), numbers.size(), kind ^ countMinusOne);
    if (expected != checksum) return false;
    // Erasing begins only after the whole list has passed its check, but it stops at the first
    // number that fails, and those before it stay erased. The bytes 05 01 stand for number 261.
    for (std::size_t i = 0; i < numbers.size(); i += 2) {
        const std::uint32_t number = numbers[i] | (numbers[i + 1] << 8);
        const ResultCode result =
            kind == ISP_PAGE_LIST ? chip_.erasePage(number) : chip_.eraseSector(number);
        if (result != Success) return false;
    }
    return true;
}

// ---- line --------------------------------------------------------------------------------

SimulatedBootloader::Clock::duration SimulatedBootloader::byteTime() const {
    if (options_.lineBaudRate == 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
        std::uint64_t{kBitsPerByte} * 1000000000ull / options_.lineBaudRate));
}

// The time left is worked out anew on each turn, so a Pause() that returns early only leads to
// another one.
bool SimulatedBootloader::sleepUntil(Clock::time_point when) {
    while (!stopping()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now());
        if (left.count() <= 0) return true;
        line_->Pause(left);
    }
    return false;
}

void SimulatedBootloader::fetchInput(int waitMs) {
    std::array<std::uint8_t, 512> chunk{};
    const std::size_t got = line_->Read(chunk.data(), chunk.size(), waitMs);
    if (got == 0) return;
    // input_ needs no lock, being used by the serving thread alone; the lock below is for the
    // record that callers read.
    input_.insert(input_.end(), chunk.begin(), chunk.begin() + got);
    if (!options_.keepTraffic) return;
    std::lock_guard lock(recordMutex_);
    received_.insert(received_.end(), chunk.begin(), chunk.begin() + got);
}

// Bytes already buffered are handed out at once, even when the deadline has passed or a stop is
// requested; both matter only while input_ is empty.
std::optional<std::uint8_t> SimulatedBootloader::nextByte(
    std::optional<Clock::time_point> deadline) {
    while (input_.empty() && !stopping()) {
        const int waitMs = deadline ? millisecondsUntil(*deadline) : kIdlePassMs;
        if (deadline && waitMs == 0) return std::nullopt;
        fetchInput(waitMs);
        if (!deadline && input_.empty()) return std::nullopt;  // an idle pass ended
    }
    if (input_.empty()) return std::nullopt;
    const std::uint8_t value = input_.front();
    input_.pop_front();
    return value;
}

bool SimulatedBootloader::frameArrived(std::uint8_t& last) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(recordMutex_);
        // Counted up before the lookup, so the first frame is number 1. The lock is not held any
        // longer because reply() takes the same mutex further down.
        number = ++frameCount_;
    }
    const auto fault = options_.frameFaults.find(number);
    if (fault == options_.frameFaults.end()) return true;
    switch (fault->second) {
        case BootloaderFrameFault::Nack:
            reply({ISP_NACK});
            return false;
        case BootloaderFrameFault::Lost:
            return false;
        case BootloaderFrameFault::Cut:
            // The last byte never came: the next byte on the line is taken for it, and the
            // frame fails its check; when none comes the frame times out unanswered.
            if (nextFrameByte()) reply({ISP_NACK});
            return false;
        case BootloaderFrameFault::Corrupt:
            // The frame is handled as usual, and the damage shows in whatever reply() sends next.
            corruptNextReply_ = true;
            return true;
        case BootloaderFrameFault::Checksum:
            // `last` is the caller's own byte, so flipping a bit in it makes the caller's check
            // fail. A sync byte becomes 0x7E and, when one is being waited for, is passed over as
            // noise.
            last ^= 0x01;
            return true;
        case BootloaderFrameFault::Reset:
            // Nothing is answered, and bytes are ignored from here on until a new sync byte comes.
            synchronised_ = false;
            return false;
    }
    return true;
}

std::optional<std::uint8_t> SimulatedBootloader::nextFrameByte() {
    // The limit starts afresh for each byte: it bounds the gap between bytes, not the length of
    // the whole frame.
    return nextByte(Clock::now() + std::chrono::milliseconds(options_.frameTimeoutMs));
}

bool SimulatedBootloader::nextFrameBytes(std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<std::uint8_t> value = nextFrameByte();
        if (!value) return false;
        bytes[i] = *value;
    }
    return true;
}

void SimulatedBootloader::reply(std::initializer_list<std::uint8_t> bytes) {
    reply(bytes.begin(), bytes.size());
}

void SimulatedBootloader::reply(const std::uint8_t* bytes, std::size_t count) {
    std::vector<std::uint8_t> outgoing;
    // Taken and cleared in one step, so exactly one reply is affected.
    const bool corrupt = std::exchange(corruptNextReply_, false);
    // replyOffset_ runs on through all replies to one command. For a Read, offsets 0, 1 and 2 are
    // the three ACKs and 3 is the first data byte. bytesOffered_ is not reset between commands, so
    // with a limit of 3 a first reply of 5 bytes is cut to 3 and later ones are empty.
    for (std::size_t i = 0; i < count; ++i, ++replyOffset_, ++bytesOffered_) {
        if (options_.silenceAfterBytes && bytesOffered_ >= *options_.silenceAfterBytes) break;
        std::uint8_t value = bytes[i];
        // Only the last byte of the reply is changed, so a lone ACK goes out as 0x78.
        if (corrupt && i + 1 == count) value ^= 0x01;
        const auto& wrong = options_.wrongByte;
        if (wrong && wrong->command == currentCommand_ && wrong->offset == replyOffset_) {
            value ^= wrong->xorMask;
        }
        outgoing.push_back(value);
    }
    transmit(outgoing);
}

void SimulatedBootloader::transmit(const std::vector<std::uint8_t>& bytes) {
    // With pacing, byte k is on the far side one byte time after byte k-1, and the line only
    // starts on a reply once it has finished the previous one.
    const Clock::duration perByte = byteTime();
    const Clock::time_point lineStart = std::max(outputLineFree_, Clock::now());
    outputLineFree_ = lineStart + perByte * static_cast<long>(bytes.size());
    // The limit is counted from the time the last byte is due, so that a long reply at a low rate
    // does not use it up merely by being paced.
    const auto giveUp = outputLineFree_ + std::chrono::milliseconds(kWriteLimitMs);
    std::size_t done = 0;
    while (done < bytes.size() && !stopping()) {
        std::size_t due = bytes.size();
        if (perByte != Clock::duration::zero()) {
            const Clock::time_point nextDue = lineStart + perByte * static_cast<long>(done + 1);
            if (!sleepUntil(nextDue)) return;
            // After a late wake-up all bytes due by now go out together: with 1 ms a byte, 2 sent
            // and 5.4 ms gone, due is 5 and three are written. The next line keeps at least one
            // byte on offer, so the loop always has something to write.
            due = std::min<std::size_t>(
                bytes.size(), static_cast<std::size_t>((Clock::now() - lineStart) / perByte));
            due = std::max(due, done + 1);
        }
        std::optional<std::size_t> n;
        {
            // Recorded under the same lock as the write, so that a client that has seen a
            // byte also finds it in sent().
            std::lock_guard lock(recordMutex_);
            n = line_->Write(bytes.data() + done, due - done);
            if (n && *n > 0 && options_.keepTraffic) {
                const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(done);
                sent_.insert(sent_.end(), from, from + static_cast<std::ptrdiff_t>(*n));
            }
        }
        if (!n) return;  // the line failed
        if (*n > 0) {
            done += *n;
            continue;
        }
        // Reached only when the line took nothing; a write that makes progress is not held to the
        // limit.
        const int waitMs = millisecondsUntil(giveUp);
        if (waitMs == 0) return;  // the client is not reading: the rest is lost, as on a line
        line_->WaitWritable(waitMs);
    }
}

}  // namespace kelm
