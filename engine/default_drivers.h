#pragma once

#include <functional>
#include <string>

#include "drivers/wire_observer.h"
#include "engine/runner_state.h"

namespace kelm {

// The real drivers: CKelmDap for SWD, CKelmISP for the serial bootloader, CKelmLink for the
// offline programmer's store. Each new driver hands every packet and frame to `observer`, when
// one is given (the command line's --trace), and its own explanations (why a port could not be
// opened, for instance) to `traceSink`, when one is given.
DriverFactory defaultDriverFactory(WireObserver observer = {},
                                   std::function<void(const std::string&)> traceSink = {});

}  // namespace kelm
