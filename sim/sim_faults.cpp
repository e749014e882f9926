/*
 * Turns fault lists such as "usb-lost@12,flash-write@3" into kind and point pairs, and back into
 * text. One table of kinds feeds the parser, the names and the help list, so a kind added there is
 * known to all of them. Parsing is all or nothing: the first bad item ends it with a message
 * quoting that item.
 */
#include "sim/sim_faults.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kelm {

const std::vector<SimFaultKindInfo>& simFaultKinds() {
    // Built on the first call and kept until the program ends, so references and pointers into it,
    // like the one `parseSimFaults` holds, stay valid.
    static const std::vector<SimFaultKindInfo> kinds = {
        {SimFaultKind::UsbLost, "usb-lost", "the probe's N-th exchange gets no reply"},
        {SimFaultKind::UsbLate, "usb-late",
         "the reply to the probe's N-th exchange comes after the exchange's time limit"},
        {SimFaultKind::UsbStatus, "usb-status",
         "the probe answers its N-th exchange with an error status without carrying it out"},
        {SimFaultKind::UsbCorrupt, "usb-corrupt",
         "the reply to the probe's N-th exchange has a flipped bit (a read's first data byte, "
         "else the status)"},
        {SimFaultKind::UsbShort, "usb-short", "the reply to the probe's N-th exchange is cut short"},
        {SimFaultKind::UsbUnplug, "usb-unplug", "the probe is pulled out at its N-th exchange"},
        {SimFaultKind::IspNack, "isp-nack", "the bootloader answers its N-th frame with a NACK"},
        {SimFaultKind::IspLost, "isp-lost", "the bootloader's N-th frame is lost on the line"},
        {SimFaultKind::IspCut, "isp-cut",
         "the last byte of the bootloader's N-th frame is lost on the line"},
        {SimFaultKind::IspCorrupt, "isp-corrupt",
         "the last byte of the answer to the bootloader's N-th frame has a flipped bit"},
        {SimFaultKind::IspChecksum, "isp-checksum",
         "the bootloader's N-th frame arrives with a bad checksum (a flipped bit)"},
        {SimFaultKind::IspReset, "isp-reset",
         "the bootloader resets at its N-th frame and waits for a new sync"},
        {SimFaultKind::FlashWrite, "flash-write", "the chip's N-th flash write fails"},
        {SimFaultKind::FlashErase, "flash-erase", "the chip's N-th erase fails"},
    };
    return kinds;
}

const char* simFaultName(SimFaultKind kind) {
    for (const SimFaultKindInfo& info : simFaultKinds()) {
        if (info.kind == kind) return info.name;
    }
    // Reached for a kind with no row in the table; the parser does not accept this name.
    return "?";
}

std::string simFaultText(const SimFault& fault) {
    return std::string(simFaultName(fault.kind)) + "@" + std::to_string(fault.at);
}

std::string simFaultKindList() {
    std::string list;
    for (const SimFaultKindInfo& info : simFaultKinds()) {
        if (!list.empty()) list += ", ";
        list += info.name;
    }
    return list;
}

std::optional<std::vector<SimFault>> parseSimFaults(std::string_view text, std::string& error) {
    std::vector<SimFault> faults;
    std::size_t start = 0;
    while (true) {
        // Without a further comma, `find` gives npos, which is clamped to the text's length so
        // that the last item ends there. In "usb-lost@12,flash-write@3" the ends are 11 and 25.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        const std::size_t at = item.find('@');
        // When there is no '@', the name is the whole item, so a bare "usb-lost" does match a
        // kind.
        const std::string_view name = item.substr(0, at);
        const SimFaultKindInfo* found = nullptr;
        for (const SimFaultKindInfo& info : simFaultKinds()) {
            if (name == info.name) found = &info;
        }
        // The missing '@' is therefore tested separately, and before `at + 1` is used, which would
        // wrap to 0. An empty text or a trailing comma yields an empty item and is refused here
        // too.
        if (at == std::string_view::npos || found == nullptr) {
            error = "'" + std::string(item) + "' is not KIND@N (KIND one of " +
                    simFaultKindList() + ")";
            return std::nullopt;
        }
        const std::string_view number = item.substr(at + 1);
        std::size_t point = 0;
        const auto [end, problem] =
            std::from_chars(number.data(), number.data() + number.size(), point);
        // `from_chars` stops at the first character that is no digit, so the end check refuses
        // "12x". Signs and leading spaces are not accepted, and a number too large for
        // `std::size_t` is reported as a problem.
        if (number.empty() || problem != std::errc() || end != number.data() + number.size() ||
            point == 0) {
            error = "'" + std::string(item) + "': N must be a number from 1 (the points are " +
                    "counted from 1)";
            return std::nullopt;
        }
        // Items keep their order, and repeated ones are all kept.
        faults.push_back({found->kind, point});
        // Only the clamped end equals the text's length; a real comma, even as the last character,
        // leads to another round.
        if (comma == text.size()) break;
        start = comma + 1;
    }
    return faults;
}

}  // namespace kelm
