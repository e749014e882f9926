#pragma once

namespace kelm {

// One open serial port.
class CnComm {
public:
    virtual ~CnComm();
};

}  // namespace kelm
