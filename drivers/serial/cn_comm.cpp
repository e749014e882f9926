#include "drivers/serial/cn_comm.h"

namespace kelm {

CnComm::~CnComm() = default;

}  // namespace kelm
