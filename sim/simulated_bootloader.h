#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/serial/serial_port_list.h"
#include "platform/simulated_line.h"
#include "sim/simulated_chip.h"

namespace kelm {

// What can go wrong with one frame the bootloader receives, as SimFaultKind's serial kinds
// describe.
enum class BootloaderFrameFault { Nack, Lost, Cut, Corrupt, Checksum, Reset };

// How the simulated bootloader behaves, including the faults it can be told to show.
struct SimulatedBootloaderOptions {
    // Paces the answers as a line at this rate carries them (11 bits a byte); 0 for no
    // pacing. The client's bytes are taken as they come: a serial port's write returns only
    // once its bytes have left, so their line time has passed on the client's side already.
    std::uint32_t lineBaudRate = 0;
    // Sends nothing more once this many bytes have gone out (0: never answers at all).
    std::optional<std::uint64_t> silenceAfterBytes;
    // Answers the n-th command frame (counted from 1, see commandCount) with a NACK.
    std::optional<std::uint32_t> nackAtCommand;
    // Changes one byte of the answer to a command: the byte at `offset` (0 is the command's
    // own ACK) of everything sent for command number `command`, XORed with `xorMask`.
    // Command 0 stands for the answers to sync bytes.
    struct WrongByte {
        std::uint32_t command = 0;
        std::uint32_t offset = 0;
        std::uint8_t xorMask = 0xFF;
    };
    std::optional<WrongByte> wrongByte;
    // Faults by frame number (counted from 1, see frameCount): every sync byte, command,
    // address, length or data frame and erase list received is a frame.
    std::map<std::uint64_t, BootloaderFrameFault> frameFaults;
    // Starts as if a sync byte had been answered already (a first sync then gets a NACK).
    bool startSynchronised = false;
    // The erase command Get lists: 0x44 (extended erase) or 0x43; 0 lists none.
    std::uint8_t eraseCommand = 0x44;
    std::uint16_t chipId = 0x0440;
    std::uint8_t version = 0x31;
    // A frame whose next byte does not come within this time is dropped.
    std::uint32_t frameTimeoutMs = 1000;
    // Keeps every byte of both directions for received() and sent(). A bootloader that serves
    // a long session turns it off, so that its memory stays flat.
    bool keepTraffic = true;
};

// A KM64A210Q3R8 behind its serial bootloader, on the far side of a simulated serial line (a
// pseudo-terminal, or a named pipe on Windows; see platform::SimulatedLine): open devicePath()
// as a serial port, or its COM number, and talk to it. It shares the chip model of the simulated
// probe. It answers sync (0x7F; a NACK once synchronised), Get (0x00, 0x02, 0x11, 0x21, 0x31
// and the erase command), Get ID, Read, Write, Go and the erase forms (whole chip FF 00 or
// FF FF 00, page list 0x10 and sector list 0x20 with 16-bit numbers low byte first); anything
// else gets a NACK. Go records the address and leaves the bootloader waiting for a new sync,
// as after a reset into it.
//
// While it serves, its line is in this process's port list (listSerialPorts).
// The bootloader serves on its own thread from start() until stop() or destruction; stop()
// wakes it through the line and returns within about a second at worst. Clients may open
// and close the line any number of times.
class SimulatedBootloader {
public:
    SimulatedBootloader(SimulatedChip& chip, SimulatedBootloaderOptions options = {});
    ~SimulatedBootloader();
    SimulatedBootloader(const SimulatedBootloader&) = delete;
    SimulatedBootloader& operator=(const SimulatedBootloader&) = delete;

    // Creates the line and starts serving; false (see lastError) when it cannot.
    bool start();
    void stop();
    bool serving() const { return thread_.joinable(); }

    // "/dev/pts/N" ("\\.\pipe\kelm-sim-..." on Windows) once started.
    const std::string& devicePath() const;
    // The COM number the port list gave the line when it started (see ServedTerminal).
    std::optional<std::uint32_t> comPort() const { return comPort_; }
    const std::string& lastError() const { return lastError_; }

    // Every byte received from and sent to the client since start (or clearRecords), when
    // the options keep the traffic.
    std::vector<std::uint8_t> received() const;
    std::vector<std::uint8_t> sent() const;
    void clearRecords();
    // Command frames (a code and a second byte) received so far, valid or not.
    std::uint32_t commandCount() const;
    // Frames received so far (see SimulatedBootloaderOptions::frameFaults).
    std::uint64_t frameCount() const;
    // The address of the last Go.
    std::optional<std::uint32_t> goAddress() const;

private:
    using Clock = std::chrono::steady_clock;
    void serve();
    void handleCommand(std::uint8_t code);
    void handleGet();
    void handleGetId();
    void handleRead();
    void handleWrite();
    void handleGo();
    void handleErase(std::uint8_t code);
    // Erases the listed pages or sectors; `abandoned` when a fault made the list be forgotten.
    bool eraseList(std::uint8_t kind, std::uint8_t countMinusOne, bool& abandoned);
    bool supports(std::uint8_t code) const;

    // The next byte from the client: waits until `deadline` (for ever when none, in bounded
    // passes), and nothing on a time-out or when stopping.
    std::optional<std::uint8_t> nextByte(std::optional<Clock::time_point> deadline);
    std::optional<std::uint8_t> nextFrameByte();
    // Counts a frame that has arrived whole, `last` being its last byte, and lets the fault
    // injected at it (if any) act: false when the frame is to be forgotten, its answer (if
    // any) given already.
    bool frameArrived(std::uint8_t& last);
    bool nextFrameBytes(std::uint8_t* bytes, std::size_t count);
    // An address frame: four bytes and their XOR; nothing when it is incomplete.
    std::optional<std::uint32_t> receiveAddress(bool& valid);
    void fetchInput(int waitMs);
    void reply(std::initializer_list<std::uint8_t> bytes);
    void reply(const std::uint8_t* bytes, std::size_t count);
    void transmit(const std::vector<std::uint8_t>& bytes);
    // Sleeps until `when` unless asked to stop; false when stopping.
    bool sleepUntil(Clock::time_point when);
    bool stopping() const { return stopRequested_.load(); }
    Clock::duration byteTime() const;

    SimulatedChip& chip_;
    const SimulatedBootloaderOptions options_;
    std::string lastError_;
    const std::unique_ptr<platform::SimulatedLine> line_;
    std::optional<std::uint32_t> comPort_;
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
    std::unique_ptr<ServedTerminal> listed_;  // in this process's port list while serving

    // Serving thread only.
    bool synchronised_ = false;
    std::deque<std::uint8_t> input_;
    Clock::time_point outputLineFree_{};
    std::uint32_t currentCommand_ = 0;  // 0 outside a command
    std::uint32_t replyOffset_ = 0;
    std::uint64_t bytesOffered_ = 0;
    bool corruptNextReply_ = false;

    mutable std::mutex recordMutex_;
    std::vector<std::uint8_t> received_;
    std::vector<std::uint8_t> sent_;
    std::uint32_t commandCount_ = 0;
    std::uint64_t frameCount_ = 0;
    std::optional<std::uint32_t> goAddress_;
};

}  // namespace kelm
