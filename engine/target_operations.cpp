/*
 * Carries out the steps of a run against one chip: connect, erase, program, verify, read back and
 * start. ConnectTarget creates the driver kept in the runner state, and the other steps talk
 * through that driver until DisconnectTarget destroys it. The page loops take their geometry from
 * pageCounts, and the image bytes and page marks from the project record. Pages read from the chip
 * pass through a scratch area into the shared read-back buffer, whose extent records which bytes
 * are real chip data. The loops ask StopRequested before an exchange and end at the first failure,
 * returning its result code.
 */
#include "engine/target_operations.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/byte_order.h"
#include "common/chip_memory_map.h"
#include "common/hex_text.h"
#include "common/link_settings.h"
#include "common/text_format.h"
#include "engine/flash_window.h"
#include "engine/log_texts.h"
#include "project/project_record.h"

namespace kelm::engine {
namespace {

// The derived counts of the record: pages of the image, page-map bytes of those pages, pages
// of the flash.
struct PageCounts {
    std::uint32_t pageSize;
    std::uint32_t imagePages;  // P
    std::uint32_t mapBytes;    // B
    std::uint32_t flashPages;  // F
    std::uint32_t imageStart;
};

PageCounts pageCounts(const RunnerState& state) {
    const ConstRecordView record(state.project);
    PageCounts counts{};
    counts.pageSize = record.get(field::pageSize);
    // The page size must not be zero, since both page counts divide by it. A remainder is not
    // counted: an image of 2500 bytes in 1024-byte pages gives 2 pages.
    counts.imagePages = record.get(field::imageSize) / counts.pageSize;
    // Rounded up to whole bytes: 13 pages need 2 map bytes, so a loop to 8 * mapBytes visits
    // indexes 0 to 15 and acts only on those that are marked.
    counts.mapBytes = (counts.imagePages + 7) / 8;
    counts.flashPages = record.get(field::flashSize) / counts.pageSize;
    counts.imageStart = record.get(field::imageStart);
    return counts;
}

void logLine(EngineContext& context, const std::string& line) {
    context.host.LogLine(line);
}

// The position is the page index, but the text shows whichever number the caller passes: an
// address in ProgramPages, an offset in BlankCheck.
void setPage(EngineContext& context, std::uint32_t page, const char* textFormat,
             std::uint32_t value) {
    context.host.SetProgressPosition(static_cast<std::int32_t>(page));
    context.host.SetProgressText(formatText(textFormat, value));
}

// Reads `length` bytes at `address` into the read-back buffer at `offset`; a failure is
// logged with `reportedAt` (an offset or an address, as the operation reports it). The bytes
// are read into a scratch area first: the buffer is written only under the document's write
// lock, and the driver's exchange is not made while holding it.
ResultCode readPage(EngineContext& context, std::uint32_t address, std::uint32_t offset,
                    std::uint32_t length, std::uint32_t reportedAt) {
    RunnerState& state = context.state;
    // The copy below takes the whole scratch vector, so its size must equal this request; a
    // partial page after a full one shrinks it.
    state.pageScratch.resize(length);
    const ResultCode result = state.driver->ReadMemory(address, state.pageScratch.data(), length);
    if (result != Success) {
        logLine(context, readFailedLine(reportedAt));
        return result;
    }
    // One lock covers both the copy and markRead, so whoever holds the document's lock sees the
    // bytes and their extent agree. A failed read has returned by now and changes neither.
    const auto writing = state.document->writeLock();
    std::copy(state.pageScratch.begin(), state.pageScratch.end(), state.readBack + offset);
    state.document->readBackExtent().markRead(offset, length);
    return Success;
}

// A run that reads the flash back starts a new read-back at `origin` (the address of buffer
// byte 0): what it does not read is not shown as chip data, whatever an earlier run left.
void startReadBack(EngineContext& context, std::uint32_t origin) {
    const auto writing = context.state.document->writeLock();
    context.state.document->readBackExtent().restart(origin);
}

// The part of a page that lies inside the flash, as read into the page's area.
struct PagePart {
    std::uint32_t address = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
};

// Reads the part of the page at `address` that lies inside the flash into the page's area of
// the read-back buffer (at `offset`), and sets the rest of the area to erased flash: addresses
// outside the flash are never read.
ResultCode readPageInFlash(EngineContext& context, const AddressRange& flash, std::uint32_t address,
                           std::uint32_t offset, std::uint32_t length, std::uint32_t reportedAt,
                           PagePart& part) {
    std::uint8_t* area = context.state.readBack + offset;
    // The end is computed in 64 bits, so a page at FFFFFC00H with length 400H ends at 100000000H
    // instead of wrapping to 0.
    const AddressRange inFlash =
        AddressRange{address, std::uint64_t{address} + length}.intersection(flash);
    {
        // The inner scope releases this lock before readPage, which makes a driver exchange and
        // then takes the lock itself. The whole area is filled, so a failed read leaves FFH there
        // and not bytes of an earlier run.
        const auto writing = context.state.document->writeLock();
        std::fill_n(area, length, std::uint8_t{0xFF});
    }
    if (inFlash.empty()) {
        // A page wholly outside the flash succeeds without a driver exchange. Its zero length
        // leaves the caller nothing to compare, and the area is not marked as read.
        part = {address, area, 0};
        return Success;
    }
    // Bytes of the page that lie before the flash. If the flash began at 1000H, a page at 0E00H of
    // length 400H would give 200H skipped and a part of 200H bytes at 1000H, stored 200H into the
    // area.
    const std::uint32_t skipped = static_cast<std::uint32_t>(inFlash.begin - address);
    part = {static_cast<std::uint32_t>(inFlash.begin), area + skipped,
            static_cast<std::uint32_t>(inFlash.end - inFlash.begin)};
    return readPage(context, part.address, offset + skipped, part.length, reportedAt);
}

// Compares a page read back with what it should hold (`expected`, or erased flash when null);
// logs the first difference.
ResultCode comparePage(EngineContext& context, const std::uint8_t* read,
                       const std::uint8_t* expected, std::uint32_t length, std::uint32_t address) {
    const std::optional<std::uint32_t> at = firstDifference(read, expected, length);
    if (!at) return Success;
    // The index of the difference is added to the start address, so index 5 in a page at 1000H is
    // reported as 1005H. With no expected bytes the line gives FFH, the erased value.
    logLine(context, mismatchLine(address + *at, read[*at], expected != nullptr ? expected[*at] : 0xFF));
    return InternalError;
}

// Shared by ConnectTarget and EraseSectors, which store it as the failure reason instead of
// logging it. The known links are spelled out in the text, so a new link needs a change here too.
std::string unknownLinkReason(std::uint32_t link) {
    return formatText("The link %u is none that this program knows (0 ISP, 1 SWD).", link);
}

// DriverKind::Link is not produced here: ConnectTarget asks for it directly during
// DeviceUpdateFile, without looking at the link table.
DriverKind driverKindOf(LinkDriver driver) {
    switch (driver) {
        case LinkDriver::SerialBootloader:
            return DriverKind::Isp;
        case LinkDriver::SwdProbe:
            return DriverKind::Dap;
    }
    return DriverKind::Dap;  // every driver is named above
}

// The port number a link's Init takes: the COM number or the probe's index.
std::uint32_t portOf(const RunnerState& state, LinkPort port) {
    switch (port) {
        case LinkPort::SerialPort:
            return state.comPort;
        case LinkPort::UsbProbe:
            return state.usbPort;
    }
    // Reached only for a value outside the enumerators above, as is the last return of speedOf.
    return 0;
}

// The speed a link's Init takes from the record: the baud rate or the SWD clock in hertz.
std::int32_t speedOf(const ConstRecordView& record, LinkSpeed speed) {
    switch (speed) {
        case LinkSpeed::BaudRate:
            return static_cast<std::int32_t>(record.get(field::baudRate));
        case LinkSpeed::SwdClock:
            return static_cast<std::int32_t>(record.get(field::swdClock));
    }
    return 0;
}

}  // namespace

// The flag is read and not cleared, so it stays raised for whatever step checks next. Callers
// return at once on true, which keeps a stopped step to one logged line.
bool StopRequested(EngineContext& context, const char* step, std::optional<std::uint32_t> at) {
    if (!context.state.stopRequested.load()) return false;
    logLine(context, stoppedLine(step, at));
    return true;
}

std::array<std::uint8_t, 4> eraseSectorArgument(SectorArgument encoding, std::uint32_t sector,
                                                std::uint32_t sectorSize) {
    std::uint32_t value = 0;
    switch (encoding) {
        case SectorArgument::SectorNumber:
            // The upper two bytes of the argument stay zero: sector 5 is stored as 05 00 00 00.
            value = sector & 0xFFFF;
            break;
        case SectorArgument::SectorAddress:
            // The start address counts from the flash base: sector 3 of 1024 bytes each lies C00H
            // above it.
            value = chip::kFlashBase + sector * sectorSize;
            break;
    }
    std::array<std::uint8_t, 4> argument{};
    storeLe32(argument.data(), value);
    return argument;
}

ResultCode ConnectTarget(EngineContext& context) {
    RunnerState& state = context.state;
    if (StopRequested(context, "Connect")) return StoppedByUser;
    // The state holds one driver, so the old connection is closed before another is made. Its
    // result is dropped: a failed Uninit does not prevent the new connection.
    if (state.driver) DisconnectTarget(context);

    if (state.currentOperation == DeviceUpdateFile) {
        state.driver = context.createDriver(DriverKind::Link);
        if (!state.driver) return InternalError;
        // The record's link, port kind and speed play no part on this path; the driver gets the
        // probe index and a speed of 0.
        const ResultCode result = state.driver->Init(state.usbPort, 0);
        logLine(context, result != Success ? "Connect Fail." : "Connect Success.");
        // Fetched while the driver still exists, because DisconnectTarget destroys it.
        if (result != Success) state.failureReason = state.driver->FailureReason();
        // Set even when Init failed, so DisconnectTarget still calls Uninit and logs its line. On
        // the path below a failed Init returns before this flag is set, and the driver is then
        // destroyed without Uninit.
        state.connected = true;
        return result;
    }

    {
        // A new connection may reach another chip: nothing read before is its data.
        const auto writing = state.document->writeLock();
        // Done before the link is looked up, so an unknown link or a failed Init also leaves the
        // extent empty. The DeviceUpdateFile path has already returned and keeps it.
        state.document->readBackExtent().clear();
    }
    const ConstRecordView record(state.project);
    // One table entry chooses the driver, the port and the speed together: an entry with SwdProbe,
    // UsbProbe and SwdClock opens a Dap driver with usbPort and the record's swdClock.
    const LinkInfo* link = linkInfo(record.get(field::linkMode));
    if (link == nullptr) {
        state.failureReason = unknownLinkReason(record.get(field::linkMode));
        return InternalError;
    }
    state.driver = context.createDriver(driverKindOf(link->driver));
    if (!state.driver) return InternalError;
    ResultCode result =
        state.driver->Init(portOf(state, link->port), speedOf(record, link->speed));
    if (result != Success) {
        state.failureReason = state.driver->FailureReason();
        return result;
    }

    result = ReadDeviceInfo(context);
    // The link is open whether or not the device information could be read, so the flag is set in
    // both cases and DisconnectTarget will call Uninit.
    state.connected = true;
    return result;
}

ResultCode DisconnectTarget(EngineContext& context) {
    RunnerState& state = context.state;
    ResultCode result = Success;
    // Uninit is made at most once per connection, while the driver is destroyed in any case. A
    // second call therefore finds nothing to do and returns Success.
    if (state.connected) {
        result = state.driver ? state.driver->Uninit() : Success;
        if (state.currentOperation == DeviceUpdateFile) {
            logLine(context, result != Success ? "Disconnect Fail." : "Disconnect Success.");
        }
        state.connected = false;
    }
    state.driver.reset();
    return result;
}

ResultCode ReadDeviceInfo(EngineContext& context) {
    CKelmDevice& driver = *context.state.driver;

    std::array<std::uint8_t, chip::kOptionBytesLength> optionBytes{};
    if (driver.ReadMemory(chip::kOptionBytesAddress, optionBytes.data(),
                          chip::kOptionBytesLength) != Success) {
        return GetOptionBytesFailed;
    }
    logLine(context, "Getting option bytes successfully!");
    logLine(context, byteLine(optionBytes));

    // Emptied before the read, so a failed UID read leaves no ID instead of the one from an
    // earlier connection.
    context.state.uniqueId.reset();
    ChipUniqueId uid{};
    if (driver.ReadMemory(chip::kUniqueIdAddress, uid.data(), chip::kUniqueIdLength) != Success) {
        return GetUidFailed;
    }
    logLine(context, "Getting UID successfully!");
    logLine(context, byteLine(uid));
    context.state.uniqueId = uid;

    std::array<std::uint8_t, chip::kSizeCodeLength> sizeCode{};
    if (driver.ReadMemory(chip::kSizeCodeAddress, sizeCode.data(), chip::kSizeCodeLength) !=
        Success) {
        return GetSizeFailed;
    }
    // Reached only after all three reads succeeded, so a failure above leaves the pane's values as
    // they were. Both sizes are decoded from the first byte of the size code; the two base
    // addresses are constants.
    context.host.UpdateProperty(PropFlashBase, chip::kFlashBase);
    context.host.UpdateProperty(PropFlashSize, chip::flashSizeFromCode(sizeCode[0]));
    context.host.UpdateProperty(PropRamAddress, chip::kSramBase);
    context.host.UpdateProperty(PropRamSize, chip::sramSizeFromCode(sizeCode[0]));
    return Success;
}

ResultCode EraseFullChip(EngineContext& context) {
    if (StopRequested(context, "EraseChip")) return StoppedByUser;
    context.host.SetProgressText("Erasing...");
    const ResultCode result = context.state.driver->EraseChip();
    logLine(context, result != Success ? "EraseChip Fail." : "EraseChip Done.");
    context.host.SetProgressText("");
    return result;
}

ResultCode EraseSectors(EngineContext& context) {
    const RunnerState& state = context.state;
    const ConstRecordView record(state.project);
    const PageCounts counts = pageCounts(state);
    const std::uint32_t sectorSize = record.get(field::sectorSize);
    // The link of the open connection, not whatever the record says now.
    const LinkInfo* link = linkInfo(state.connection.link);
    if (link == nullptr) {
        context.state.failureReason = unknownLinkReason(static_cast<std::uint32_t>(state.connection.link));
        return InternalError;
    }
    const AddressRange flash = flashRange(state.project);

    context.host.SetProgressText("Erasing...");
    ResultCode result = Success;
    std::uint32_t failedSector = 0;
    // Sectors are numbered from the flash base; every sector that a byte of a marked page falls
    // in is erased once. Pages run upwards, so the sectors do too.
    std::optional<std::uint64_t> lastErased;
    for (std::uint32_t page = 0; page < 8 * counts.mapBytes && result == Success; ++page) {
        if (!record.pageMarked(page)) continue;
        // The page number is widened before the multiplication, so neither bound can wrap at 32
        // bits.
        const AddressRange pageRange{counts.imageStart + std::uint64_t{page} * counts.pageSize,
                                     counts.imageStart + std::uint64_t{page + 1} * counts.pageSize};
        const AddressRange inFlash = pageRange.intersection(flash);
        // This test must come before the divisions below: it keeps out a zero sector size, and an
        // empty range has no last byte.
        if (inFlash.empty() || sectorSize == 0) continue;  // refused by the runner beforehand
        const std::uint64_t first = (inFlash.begin - flash.begin) / sectorSize;
        // The last byte is used, not the end, so a page ending on a sector boundary does not take
        // in the next sector. With 4096-byte sectors, a page ending 8192 bytes into the flash
        // gives 8191 / 4096 = 1, not 2.
        const std::uint64_t last = (inFlash.end - 1 - flash.begin) / sectorSize;
        // Skips sectors an earlier page already erased. With 1024-byte pages from the flash base
        // and 4096-byte sectors, pages 4 to 7 all lie in sector 1: page 4 erases it, then page 5
        // starts at max(1, 2) = 2, past its last sector, and erases nothing.
        for (std::uint64_t sector = lastErased ? std::max(first, *lastErased + 1) : first;
             sector <= last; ++sector) {
            const std::array<std::uint8_t, 4> argument =
                eraseSectorArgument(link->eraseArgument, static_cast<std::uint32_t>(sector), sectorSize);
            if (StopRequested(context, "EraseSector",
                              static_cast<std::uint32_t>(sector) * sectorSize)) {
                context.host.SetProgressText("");
                return StoppedByUser;
            }
            lastErased = sector;
            result = state.driver->EraseSector(argument.data(), 1);
            if (result != Success) {
                failedSector = static_cast<std::uint32_t>(sector);
                // Leaves only the sector loop; the page loop then ends through its own test of the
                // result.
                break;
            }
        }
    }
    if (result != Success) {
        // The number is an offset from the flash base, not an address: sector 3 of 4096 bytes is
        // logged as 00003000H.
        logLine(context, formatText("EraseSector Fail at: %08XH.", failedSector * sectorSize));
    } else {
        // Also logged when no page was marked and nothing had to be erased.
        logLine(context, "EraseSector Done.");
    }
    context.host.SetProgressText("");
    return result;
}

ResultCode ProgramPages(EngineContext& context) {
    const RunnerState& state = context.state;
    const ConstRecordView record(state.project);
    const PageCounts counts = pageCounts(state);

    context.host.SetProgressRange(static_cast<std::uint16_t>(counts.imagePages));
    for (std::uint32_t page = 0; page < 8 * counts.mapBytes; ++page) {
        const std::uint32_t offset = page * counts.pageSize;
        const std::uint32_t address = counts.imageStart + offset;
        // Called before the mark is tested, so the progress bar also moves over pages that are
        // skipped.
        setPage(context, page, "Program: %08XH", address);
        if (!record.pageMarked(page)) continue;
        if (StopRequested(context, "Programming", offset)) return StoppedByUser;
        // The image in the record is laid out like the chip from imageStart: with 1024-byte pages,
        // page 3 takes the bytes 3072 into the image and writes them 3072 above imageStart.
        const ResultCode result =
            state.driver->WriteMemory(address, record.at(layout::kImage + offset), counts.pageSize);
        if (result != Success) {
            // Stops and failures are reported here by offset into the image, although the progress
            // text shows the address.
            logLine(context, programmingFailedLine(offset));
            return result;
        }
    }
    logLine(context, "Programming Done.");
    return Success;
}

ResultCode VerifyPages(EngineContext& context) {
    const RunnerState& state = context.state;
    const ConstRecordView record(state.project);
    const PageCounts counts = pageCounts(state);

    // Emptying the extent first means that unmarked pages, which this loop does not read, are not
    // taken for chip data afterwards.
    startReadBack(context, counts.imageStart);
    context.host.SetProgressRange(static_cast<std::uint16_t>(counts.imagePages));
    for (std::uint32_t page = 0; page < 8 * counts.mapBytes; ++page) {
        const std::uint32_t offset = page * counts.pageSize;
        const std::uint32_t address = counts.imageStart + offset;
        setPage(context, page, "Verify: %08XH", address);
        if (!record.pageMarked(page)) continue;
        if (StopRequested(context, "Verify", offset)) return StoppedByUser;
        // The offset is passed twice: as the place in the read-back buffer and as the number a
        // failure is logged with. The page is marked as read before it is compared, so a page that
        // differs stays available in the read-back.
        const ResultCode result = readPage(context, address, offset, counts.pageSize, offset);
        if (result != Success) return result;
        if (comparePage(context, state.readBack + offset, record.at(layout::kImage + offset),
                        counts.pageSize, address) != Success) {
            return InternalError;
        }
    }
    logLine(context, "Verify OK.");
    return Success;
}

ResultCode BlankCheck(EngineContext& context) {
    const RunnerState& state = context.state;
    const PageCounts counts = pageCounts(state);
    const AddressRange flash = flashRange(state.project);

    startReadBack(context, counts.imageStart);
    context.host.SetProgressRange(static_cast<std::uint16_t>(counts.imagePages));
    // Walks every page of the image whether it is marked or not, unlike ProgramPages and
    // VerifyPages.
    for (std::uint32_t page = 0; page < counts.imagePages; ++page) {
        const std::uint32_t offset = page * counts.pageSize;
        const std::uint32_t address = counts.imageStart + offset;
        setPage(context, page, "BlankCheck: %08XH", offset);
        if (StopRequested(context, "BlankCheck", offset)) return StoppedByUser;
        PagePart part;
        const ResultCode result = readPageInFlash(context, flash, address, offset,
                                                  counts.pageSize, offset, part);
        if (result != Success) return result;
        // Only the part inside the flash is compared, against erased flash. Using the part's own
        // address keeps the reported location right when the part begins later than the page.
        if (comparePage(context, part.bytes, nullptr, part.length, part.address) != Success) {
            return InternalError;
        }
    }
    logLine(context, "BlankCheck OK.");
    return Success;
}

ResultCode ReadFlash(EngineContext& context) {
    const RunnerState& state = context.state;
    const PageCounts counts = pageCounts(state);
    const AddressRange flash = flashRange(state.project);

    startReadBack(context, counts.imageStart);
    context.host.SetProgressRange(static_cast<std::uint16_t>(counts.flashPages));
    // Counts flash pages but starts at imageStart. With 64 flash pages and an image starting 4
    // pages into the flash, pages 60 to 63 lie past its end and are only filled with FFH.
    for (std::uint32_t page = 0; page < counts.flashPages; ++page) {
        const std::uint32_t offset = page * counts.pageSize;
        const std::uint32_t address = counts.imageStart + offset;
        setPage(context, page, "Read: %08XH", address);
        // Stops and read failures are reported by address here, where the other page loops report
        // an offset.
        if (StopRequested(context, "Read", address)) return StoppedByUser;
        PagePart part;
        const ResultCode result = readPageInFlash(context, flash, address, offset,
                                                  counts.pageSize, address, part);
        if (result != Success) return result;
    }
    logLine(context, "Read Done.");
    return Success;
}

ResultCode ProgramOptionBytes(EngineContext& context) {
    RunnerState& state = context.state;
    const ConstRecordView record(state.project);
    if (StopRequested(context, "Program option bytes")) return StoppedByUser;

    // The write's result only chooses the line; the read-back decides the outcome.
    const ResultCode written = state.driver->WriteOptionBytes(
        chip::kOptionBytesAddress, record.optionBytes().data(), chip::kOptionBytesLength);
    logLine(context,
            written != Success ? "Program option bytes Fail." : "Program option bytes Done.");

    std::array<std::uint8_t, chip::kOptionBytesLength> readBack{};
    if (state.driver->ReadMemory(chip::kOptionBytesAddress, readBack.data(),
                                 chip::kOptionBytesLength) != Success) {
        logLine(context, "Read option bytes Error.");
        // Without a read-back there is nothing to judge by, so this is the result even when the
        // write reported success.
        return GetOptionBytesFailed;
    }
    logLine(context, "Read option bytes Success.");
    logLine(context, byteLine(readBack));
    // The chip must hold what the project asked for, whatever the write reported: a write
    // that was never carried out would otherwise pass as done.
    const auto wanted = record.optionBytes();
    for (std::size_t i = 0; i < readBack.size(); ++i) {
        if (readBack[i] == wanted[i]) continue;
        // Only the first differing byte is logged, by its address on the chip.
        logLine(context, mismatchLine(chip::kOptionBytesAddress + static_cast<std::uint32_t>(i),
                                      readBack[i], wanted[i]));
        return InternalError;
    }
    // Matching bytes give Success even if the write reported a failure and the Fail line was
    // logged.
    return Success;
}

ResultCode RunApp(EngineContext& context) {
    const ConstRecordView record(context.state.project);
    if (StopRequested(context, "Run App")) return StoppedByUser;
    // Success means only that the driver's Go succeeded; nothing is read back to see whether the
    // application runs.
    const ResultCode result = context.state.driver->Go(record.get(field::runAddress));
    logLine(context, result != Success ? "Run App Fail." : "Application running ...");
    return result;
}

}  // namespace kelm::engine
