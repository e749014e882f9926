#pragma once

// For the Windows implementations only (included by *_win.cpp): an OVERLAPPED record for
// overlapped I/O, with its own manual-reset event.

#include <windows.h>

namespace kelm::platform {

struct Overlap {
    Overlap() { record.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlap() {
        if (record.hEvent != nullptr) CloseHandle(record.hEvent);
    }
    Overlap(const Overlap&) = delete;
    Overlap& operator=(const Overlap&) = delete;

    // Ready for the next transfer.
    OVERLAPPED* Fresh() {
        HANDLE event = record.hEvent;
        ResetEvent(event);
        record = OVERLAPPED{};
        record.hEvent = event;
        return &record;
    }

    OVERLAPPED record{};
};

}  // namespace kelm::platform
