#pragma once

#include <cstdint>
#include <string>

#include "common/result_codes.h"

namespace kelm {

// The connection settings of the properties pane, as GetPropertyValue reads them: index 0
// (link position, "ISP" 0, "SWD" 1), 2 (probe index), 3 (SWD clock in Hz), 4 (COM number)
// and 5 (baud rate).
struct ConnectionSettings {
    std::int32_t link = 1;
    std::int32_t usbPort = 0;
    std::int32_t swdClock = 1000000;
    std::int32_t comPort = 0;
    std::int32_t baudRate = 115200;
};

// Everything a run does to the windows of a front end. The runner calls these on its worker
// thread; each call must have taken effect when it returns, so lines and progress appear in
// call order. The command line prints; tests record. (The connection settings of a run are
// handed to StartOperation, read once when the command is given.)
//
// A windowed front end carries each call to its user-interface thread and waits for it. That
// thread must never wait for the worker in turn, so the contract is:
//  - Commands are started from the user-interface thread; the runner's calls there
//    (StartOperation, DisconnectForDeviceChange, running, connected) never wait for a run. A
//    device-change disconnect during a run is held until the run ends.
//  - Before the user-interface thread destroys the runner (a window closing, the program
//    ending), it tells its host to stop: from then on every host call returns at once
//    without touching a window, including one the worker is already waiting in, and calls
//    still queued are dropped. The runner's
//    destructor then waits only for a worker that can finish (every driver exchange ends
//    within its time limit). UiThreadCalls (engine/ui_thread_calls.h) does exactly this
//    carrying and stopping; a host built on it keeps the contract.
//  - Views read the document's buffers under its readLock() (see CKelmProgrammerDoc).
class EngineHost {
public:
    virtual ~EngineHost() = default;

    // One line of the output pane (at most 1023 characters).
    virtual void LogLine(const std::string& line) = 0;
    // The progress bar: range 0 … upper, position, the text drawn on the bar and the colour
    // of the part the position does not cover (0x00BBGGRR).
    virtual void SetProgressRange(std::uint16_t upper) = 0;
    virtual void SetProgressPosition(std::int32_t position) = 0;
    virtual void SetProgressText(const std::string& text) = 0;
    virtual void SetProgressColour(std::uint32_t colour) = 0;
    // The device-information message to the properties pane: property index and value.
    virtual void UpdateProperty(int index, std::uint32_t value) = 0;
    // The end of a run with its result; the last call of every run that shows something.
    virtual void OperationDone(ResultCode result) = 0;

    // A line that explains a problem beside the run's own lines (why a serial number or a
    // chip's record could not be had, a run given up): the command line writes it to its error
    // stream, a window shows it as a line of its output.
    virtual void Note(const std::string& text) { LogLine(text); }

    // The runner is idle again: called on the worker after OperationDone, once a disconnect
    // held during the run has been carried out, running() is false and a new command may
    // start. The place to enable the menus. It must return without waiting for another thread
    // and must not start a run itself: a windowed host posts an event to its user-interface
    // thread and returns.
    virtual void RunnerIdle() {}
};

// Properties the target operations write after a connect.
enum PropertyIndex : int {
    PropInterface = 0,
    PropFirmware = 1,
    PropUsb = 2,
    PropClock = 3,
    PropCom = 4,
    PropBaud = 5,
    PropRamAddress = 6,
    PropRamSize = 7,
    PropFlashBase = 8,
    PropFlashSize = 9,
};

// Background colours of the progress bar.
inline constexpr std::uint32_t kBarNeutral = 0xEBEBEB;
inline constexpr std::uint32_t kBarSuccess = 0x009B00;
inline constexpr std::uint32_t kBarFailure = 0x0000FF;

}  // namespace kelm
