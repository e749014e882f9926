#pragma once

#include <QString>
#include <cstdint>

#include "common/result_codes.h"
#include "engine/engine_host.h"

namespace kelm::app {

// What a run shows in the main window. The main frame implements it; QtEngineHost calls it on
// the user-interface thread only.
class EngineWindows {
public:
    virtual ~EngineWindows() = default;

    virtual void appendLogLine(const QString& line) = 0;
    virtual void setProgressRange(int upper) = 0;
    virtual void setProgressPosition(int position) = 0;
    virtual void setProgressText(const QString& text) = 0;
    // 0x00BBGGRR, as the engine gives it.
    virtual void setProgressColour(std::uint32_t colour) = 0;
    virtual void updateProperty(int index, std::uint32_t value) = 0;
    virtual void operationDone(ResultCode result) = 0;
    // The run has ended and a new command may start.
    virtual void runnerIdle() = 0;
};

}  // namespace kelm::app
