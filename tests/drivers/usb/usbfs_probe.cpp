/*
 * Answers the usbdevfs requests a client makes on the emulated device file, with a simulated probe
 * doing the transfers. umockdev raises a signal for a request, onIoctl passes it to handle, and
 * the outcome goes back as a return value and an errno. A submitted URB either finishes at once or
 * is parked in inFlight_; discarding or unplugging moves it to finished_, from whose front reap
 * hands it back. mutex_ guards both lists, the log, the unplugged flag and the set of driver-held
 * interfaces.
 */
#include "tests/drivers/usb/usbfs_probe.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/text_format.h"

namespace kelm::testing {
namespace {

const char* urbTypeName(unsigned type) {
    switch (type) {
        case USBDEVFS_URB_TYPE_ISO:
            return "iso";
        case USBDEVFS_URB_TYPE_INTERRUPT:
            return "interrupt";
        case USBDEVFS_URB_TYPE_CONTROL:
            return "control";
        case USBDEVFS_URB_TYPE_BULK:
            return "bulk";
        default:
            return "unknown";
    }
}

// The memory the client's argument points to, `length` bytes of it (an owned reference); null
// when it cannot be read.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    // Null alone tells the caller of the failure, so the error text is freed unread.
    if (error != nullptr) g_error_free(error);
    return resolved;
}

// The unsigned number the client's argument points to (an interface number).
bool readNumber(UMockdevIoctlData* argument, unsigned& number) {
    UMockdevIoctlData* value = resolve(argument, 0, sizeof number);
    if (value == nullptr) return false;
    std::memcpy(&number, value->data, sizeof number);
    g_object_unref(value);
    return true;
}

// How a request ended, for the log: " -> 0" or " -> EBUSY".
std::string outcomeText(int error) {
    // strerrorname_np is a GNU extension that gives the symbol, not the sentence, and null for a
    // number it does not know, so `error` must be a real errno value.
    return error == 0 ? " -> 0" : std::string(" -> ") + strerrorname_np(error);
}

}  // namespace

// driverBound_ is copied from the member interfaces_, since the parameter of that name has been
// moved from. This needs interfaces_ to be declared before driverBound_. Every interface therefore
// starts out held by a driver.
UsbfsProbe::UsbfsProbe(std::shared_ptr<SimulatedProbe> probe, std::set<int> interfaces)
    : probe_(std::move(probe)), interfaces_(std::move(interfaces)), driverBound_(interfaces_) {
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsProbe::onIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&UsbfsProbe::onVanished), this);
}

UsbfsProbe::~UsbfsProbe() {
    // The signals carry a bare `this`, and another reference may keep the handler alive after the
    // unref below, so they are cut first.
    g_signal_handlers_disconnect_by_data(handler_, this);
    g_object_unref(handler_);
    std::lock_guard lock(mutex_);
    for (Urb& urb : inFlight_) drop(urb);
    for (Urb& urb : finished_) drop(urb);
}

void UsbfsProbe::unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    probe_->pull();
    // The entries are copied with their references, so inFlight_ is cleared without drop. With two
    // IN URBs waiting, the next two reaps return them with -ESHUTDOWN and a third gets ENODEV.
    for (Urb& urb : inFlight_) {
        finish(urb, -ESHUTDOWN, 0);
        finished_.push_back(urb);
    }
    inFlight_.clear();
}

std::vector<std::string> UsbfsProbe::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> UsbfsProbe::requestsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    // requests() takes the lock and returns a copy; locking mutex_ here as well would deadlock.
    for (const std::string& line : requests()) {
        // Only a match at position 0 counts: "CLAIM" finds "CLAIMINTERFACE 1 -> 0" but not
        // "DISCONNECT_CLAIM 1 -> 0".
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

std::size_t UsbfsProbe::urbsInFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_.size();
}

gboolean UsbfsProbe::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto& probe = *static_cast<UsbfsProbe*>(self);
    long result = 0;
    std::string logLine;
    const int error = probe.handle(client, result, logLine);
    // An empty line means nothing to log, as when a reap finds no finished URB. The line is stored
    // before the client is answered, so a test sees it as soon as its own call has returned.
    if (!logLine.empty()) {
        std::lock_guard lock(probe.mutex_);
        probe.requests_.push_back(logLine + outcomeText(error));
    }
    umockdev_ioctl_client_complete(client, error == 0 ? result : -1, error);
    return TRUE;
}

void UsbfsProbe::onVanished(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self) {
    // The handle was closed: what it had in flight goes with it.
    auto& probe = *static_cast<UsbfsProbe*>(self);
    std::lock_guard lock(probe.mutex_);
    for (Urb& urb : probe.inFlight_) drop(urb);
    for (Urb& urb : probe.finished_) drop(urb);
    probe.inFlight_.clear();
    probe.finished_.clear();
}

int UsbfsProbe::handle(UMockdevIoctlClient* client, long& result, std::string& logLine) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    result = 0;
    // Reaping comes before the unplugged check, because URBs ended by unplug() must still be
    // collected. The blocking form does not wait either: it gets EAGAIN when nothing is finished.
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
        return reap(argument, logLine);
    }
    {
        // The lock ends with this block, since submit, discard and claim take the same
        // non-recursive mutex themselves.
        std::lock_guard lock(mutex_);
        if (unplugged_) {
            logLine = formatText("request 0x%lx", request);
            return ENODEV;
        }
    }
    switch (request) {
        case USBDEVFS_SUBMITURB:
            return submit(argument, logLine);
        case USBDEVFS_DISCARDURB:
            return discard(argument, logLine);
        case USBDEVFS_DISCONNECT_CLAIM: {
            UMockdevIoctlData* data = resolve(argument, 0, sizeof(usbdevfs_disconnect_claim));
            if (data == nullptr) return EFAULT;
            usbdevfs_disconnect_claim request{};
            std::memcpy(&request, data->data, sizeof request);
            g_object_unref(data);
            logLine = formatText("DISCONNECT_CLAIM %u", request.interface);
            return claim(static_cast<int>(request.interface), true);
        }
        case USBDEVFS_CLAIMINTERFACE: {
            unsigned interface = 0;
            if (!readNumber(argument, interface)) return EFAULT;
            logLine = formatText("CLAIMINTERFACE %u", interface);
            return claim(static_cast<int>(interface), false);
        }
        case USBDEVFS_RELEASEINTERFACE: {
            unsigned interface = 0;
            if (!readNumber(argument, interface)) return EFAULT;
            logLine = formatText("RELEASEINTERFACE %u", interface);
            // A release does not bring the driver back; that takes a USBDEVFS_IOCTL with CONNECT.
            return release(static_cast<int>(interface));
        }
        case USBDEVFS_IOCTL: {
            UMockdevIoctlData* data = resolve(argument, 0, sizeof(usbdevfs_ioctl));
            if (data == nullptr) return EFAULT;
            usbdevfs_ioctl command{};
            std::memcpy(&command, data->data, sizeof command);
            g_object_unref(data);
            std::lock_guard lock(mutex_);
            if (static_cast<unsigned long>(command.ioctl_code) == USBDEVFS_CONNECT) {
                logLine = formatText("IOCTL(CONNECT) %d", command.ifno);
                if (probe_->claimedInterfaces().contains(command.ifno)) return EBUSY;
                driverBound_.insert(command.ifno);
                return 0;
            }
            if (static_cast<unsigned long>(command.ioctl_code) == USBDEVFS_DISCONNECT) {
                logLine = formatText("IOCTL(DISCONNECT) %d", command.ifno);
                // erase returns 0 when no driver held the interface, which is reported as ENODATA.
                return driverBound_.erase(command.ifno) == 1 ? 0 : ENODATA;
            }
            logLine = formatText("IOCTL(0x%x) %d", static_cast<unsigned>(command.ioctl_code),
                                 command.ifno);
            return ENOTTY;
        }
        default:
            logLine = formatText("request 0x%lx", request);
            return ENOTTY;
    }
}

int UsbfsProbe::claim(int interface, bool takeFromDriver) {
    std::lock_guard lock(mutex_);
    if (!interfaces_.contains(interface)) return EINVAL;
    if (driverBound_.contains(interface) && !takeFromDriver) return EBUSY;
    // The driver loses the interface only once the probe has granted the claim, so a failed claim
    // changes nothing. With interfaces 0 to 2 fresh, claim(2, false) gives EBUSY, claim(2, true)
    // gives 0 and claim(3, true) gives EINVAL.
    const int claimed = probe_->claimInterface(interface);
    if (claimed == kSimUsbErrorBusy) return EBUSY;
    if (claimed != 0) return ENODEV;
    driverBound_.erase(interface);
    return 0;
}

int UsbfsProbe::release(int interface) {
    return probe_->releaseInterface(interface) == 0 ? 0 : EINVAL;
}

int UsbfsProbe::submit(UMockdevIoctlData* argument, std::string& logLine) {
    Urb urb;
    urb.urb = resolve(argument, 0, sizeof(usbdevfs_urb));
    if (urb.urb == nullptr) return EFAULT;
    auto* fields = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    // Logged before the checks, so that a refused URB shows up too.
    logLine = formatText("SUBMITURB %s 0x%02x %d", urbTypeName(fields->type), fields->endpoint,
                         fields->buffer_length);
    const bool knownEndpoint = fields->endpoint == probe_wire::kEndpointOut || fields->endpoint == probe_wire::kEndpointIn;
    if (fields->type != USBDEVFS_URB_TYPE_INTERRUPT || !knownEndpoint ||
        fields->buffer_length <= 0) {
        drop(urb);
        return EINVAL;
    }
    // Follows the buffer pointer inside the client's URB, which is why the offset is that of the
    // member and not 0.
    urb.buffer = resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                         static_cast<std::size_t>(fields->buffer_length));
    if (urb.buffer == nullptr) {
        drop(urb);
        return EFAULT;
    }
    const UsbTransferResult moved =
        probe_->transfer(fields->endpoint, urb.buffer->data, fields->buffer_length, 0);
    std::lock_guard lock(mutex_);
    if (fields->endpoint == probe_wire::kEndpointIn && moved.moved == 0) {
        inFlight_.push_back(urb);  // no reply yet: it waits until discarded or unplugged
        return 0;
    }
    // The request itself succeeds even if the transfer failed; the client learns of that from the
    // status when it reaps. An OUT transfer that moves 64 bytes ends with status 0 and length 64,
    // one that moves none with -EPIPE.
    finish(urb, moved.moved > 0 ? 0 : -EPIPE, moved.moved);
    finished_.push_back(urb);
    return 0;
}

int UsbfsProbe::reap(UMockdevIoctlData* argument, std::string& logLine) {
    Urb urb;
    {
        std::lock_guard lock(mutex_);
        if (finished_.empty()) return unplugged_ ? ENODEV : EAGAIN;
        urb = finished_.front();
        finished_.pop_front();
    }
    const auto* fields = reinterpret_cast<const usbdevfs_urb*>(urb.urb->data);
    logLine = formatText("REAPURB 0x%02x %d", fields->endpoint, fields->status);
    // The client's pointer variable is set to its own URB, which carries the result back.
    UMockdevIoctlData* slot = resolve(argument, 0, sizeof(void*));
    const bool set = slot != nullptr && umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
    if (slot != nullptr) g_object_unref(slot);
    // `fields` points into the URB's data, so the references are given up only after the log line
    // and the pointer are written.
    drop(urb);
    return set ? 0 : EFAULT;
}

int UsbfsProbe::discard(UMockdevIoctlData* argument, std::string& logLine) {
    std::uintptr_t address = 0;
    // For this request the argument is the URB's address itself, not a pointer to a variable
    // holding it, so the value is copied out without resolve and compared with client_addr.
    std::memcpy(&address, argument->data,
                std::min(sizeof address, static_cast<std::size_t>(argument->data_len)));
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const Urb& urb) {
        return urb.urb->client_addr == address;
    });
    if (found == inFlight_.end()) {
        logLine = "DISCARDURB (not in flight)";
        return EINVAL;
    }
    const auto* fields = reinterpret_cast<const usbdevfs_urb*>(found->urb->data);
    logLine = formatText("DISCARDURB 0x%02x", fields->endpoint);
    // A discarded URB is not gone: the client still has to reap it. The entry is copied to
    // finished_ before the erase, which invalidates `found`.
    finish(*found, -ENOENT, 0);
    finished_.push_back(*found);
    inFlight_.erase(found);
    return 0;
}

void UsbfsProbe::finish(Urb& urb, int status, int actualLength) {
    auto* fields = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    fields->status = status;
    fields->actual_length = actualLength;
}

void UsbfsProbe::drop(Urb& urb) {
    if (urb.buffer != nullptr) g_object_unref(urb.buffer);
    if (urb.urb != nullptr) g_object_unref(urb.urb);
    // Resetting the pointers makes a second drop of the same entry do nothing.
    urb = {};
}

}  // namespace kelm::testing
