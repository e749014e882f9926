/*
 * Builds the factory that creates a driver for a requested kind and connects it to the caller's
 * tracing. The observer and trace sink are kept inside the returned function, so they serve every
 * driver it creates later.
 */
#include "engine/default_drivers.h"

#include <memory>
#include <utility>

#include "drivers/serial/kelm_isp.h"
#include "drivers/usb/kelm_dap.h"
#include "drivers/usb/kelm_link.h"

namespace kelm {

DriverFactory defaultDriverFactory(WireObserver observer,
                                   std::function<void(const std::string&)> traceSink) {
    return [observer = std::move(observer),
            traceSink = std::move(traceSink)](DriverKind kind) -> std::unique_ptr<CKelmDevice> {
        std::unique_ptr<CKelmDevice> driver;
        switch (kind) {
            case DriverKind::Dap:
                driver = std::make_unique<CKelmDap>();
                break;
            case DriverKind::Isp:
                driver = std::make_unique<CKelmISP>();
                break;
            case DriverKind::Link:
                driver = std::make_unique<CKelmLink>();
                break;
        }
        // A kind that matches no case leaves the pointer null. The callbacks are copied, not
        // moved, because the factory can be called again.
        if (driver) {
            driver->m_wireObserver = observer;
            driver->m_trace = traceSink;
        }
        return driver;
    };
}

}  // namespace kelm
