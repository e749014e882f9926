#pragma once

// Whether the log of a failed run says which step failed, for the fault sweeps (the command
// line's campaign, the window's sweep). Header only: the desktop's tests and the command line's
// take it alike.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/result_codes.h"

namespace kelm::test {

// The lines a failing step writes just before the runner's message of its result.
inline constexpr std::array<const char*, 9> kStepFailureLines = {
    "EraseChip Fail.",          "EraseSector Fail at: ", "Programming Failed at: ",
    "Read Failed at: ",         "Contents mismatch at: ", "Read option bytes Error.",
    "Run App Fail.",            "Programming stopped at: ", "Program option bytes Fail."};

// The results that name the step of the connection themselves: no probe, the probe or the port
// not opened, the bootloader's sync, Get and Get ID, the three reads of the device information.
inline bool resultNamesConnectionStep(ResultCode result) {
    return (result >= UsbListFailed && result <= IspGetIdFailed) || result == GetUidFailed ||
           result == GetSizeFailed || result == GetOptionBytesFailed;
}

// The index of the last "Error: … failed." line of `lines`; none when there is none.
inline std::optional<std::size_t> errorLineIndex(const std::vector<std::string>& lines) {
    const auto line = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& text) {
        return text.rfind("Error: ", 0) == 0 && text.size() > 8 &&
               text.compare(text.size() - 8, 8, " failed.") == 0;
    });
    if (line == lines.rend()) return std::nullopt;
    return static_cast<std::size_t>(lines.rend() - line) - 1;
}

// The lines before the error line at `error` that may hold the result's message: the one just
// before it, then the one before the driver's reason. Nearest first.
inline std::vector<std::size_t> messageLineCandidates(std::size_t error) {
    std::vector<std::size_t> candidates;
    for (std::size_t back = 1; back <= 2 && back <= error; ++back) candidates.push_back(error - back);
    return candidates;
}

// `lines` are those of one run that failed with `result`, "Error: … failed." among them. The
// failed step is named when the line just before the result's message is a step's own failure
// line, or, for a failure while connecting (before any device information was read), when the
// result names the connection's step or the driver's reason follows the message. Empty when
// the step is named, else what is missing.
inline std::string failedStepProblem(const std::vector<std::string>& lines, ResultCode result) {
    const std::optional<std::size_t> error = errorLineIndex(lines);
    if (!error) return "no \"Error: … failed.\" line";
    const std::string message = resultMessage(result);
    const std::vector<std::size_t> candidates = messageLineCandidates(*error);
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [&](std::size_t at) { return lines[at] == message; });
    if (found == candidates.end()) {
        return "the result's message \"" + message + "\" is not just before the error line";
    }
    const std::size_t messageLine = *found;
    const bool reasonFollows = messageLine + 1 < *error;
    if (messageLine > 0) {
        const std::string& before = lines[messageLine - 1];
        for (const char* step : kStepFailureLines) {
            if (before.rfind(step, 0) == 0) return {};
        }
    }
    const bool connecting =
        std::find(lines.begin(), lines.end(), "Getting option bytes successfully!") == lines.end();
    if (connecting && (resultNamesConnectionStep(result) || reasonFollows)) return {};
    // The device information's later reads name themselves.
    if (result == GetUidFailed || result == GetSizeFailed) return {};
    return "no line names the step that failed";
}

// The same for a log whose result is not known otherwise (a program's output): the result is
// the one whose message stands just before the error line, or before the driver's reason.
inline std::string failedStepProblem(const std::vector<std::string>& lines) {
    const std::optional<std::size_t> error = errorLineIndex(lines);
    if (!error) return "no \"Error: … failed.\" line";
    for (const std::size_t at : messageLineCandidates(*error)) {
        const std::string& line = lines[at];
        // A transport's own failures are negative.
        for (ResultCode result = -0xFF; result <= 0xFF; ++result) {
            if (resultMessage(result) == line) return failedStepProblem(lines, result);
        }
        if (resultMessage(StoppedByUser) == line) return failedStepProblem(lines, StoppedByUser);
    }
    return "no result's message just before the error line";
}

}  // namespace kelm::test
