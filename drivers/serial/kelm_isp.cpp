/*
 * Drives a chip's bootloader over a serial port, sending command frames and waiting for ACK
 * replies. Init opens the port on first use, synchronises, then asks for the command list and the
 * chip id; the erase calls depend on the erase code found in that list. A command goes out as its
 * code and complement, and addresses, write data and erase payloads follow in further frames with
 * an XOR checksum. SendFrame and ReceiveBytes carry the traffic and show it to observeWire. Send
 * results are not looked at, so a failed send surfaces as a missing reply.
 */
#include "drivers/serial/kelm_isp.h"

#include <array>
#include <vector>

#include "common/text_format.h"
#include "drivers/serial/cn_comm.h"

namespace kelm {

namespace {

// Receive steps granted to each kind of reply; one step lasts at most 20 ms + 5 ms a byte.
constexpr std::uint32_t kSyncAttempts = 10;
// A one-byte step lasts at most 25 ms, so 20 steps give a count byte up to 500 ms to arrive.
constexpr std::uint32_t kListAttempts = 20;
// Few steps suffice because a step grows with the bytes asked for: 256 bytes allow 20 + 256 * 5 =
// 1300 ms.
constexpr std::uint32_t kDataAttempts = 3;
// A silent line costs about 2 * 10 * 25 = 500 ms before synchronising fails.
constexpr int kSyncTries = 2;
constexpr int kCloseTimeoutMs = 500;

// The start value lets a caller fold in a byte sent separately, or pass 0xFF to get the complement
// of a single byte.
std::uint8_t xorOf(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t start) {
    std::uint8_t sum = start;
    for (std::uint32_t i = 0; i < count; ++i) sum ^= bytes[i];
    return sum;
}

}  // namespace

// Once m_serial exists, port and speed are ignored and only the handshake runs again.
// WriteOptionBytes relies on this when it calls Init(0, 0).
std::int32_t CKelmISP::Init(std::uint32_t port, std::int32_t speed) {
    if (!m_serial) {
        const std::int32_t opened = OpenPort(port, speed);
        if (opened != Success) return opened;
    }
    if (!Synchronise()) return IspSyncFailed;
    if (!ReadCommandList()) return IspGetFailed;
    if (!ReadChipId()) return IspGetIdFailed;
    return Success;
}

std::int32_t CKelmISP::OpenPort(std::uint32_t port, std::int32_t speed) {
    m_serial = std::make_unique<CnComm>(CnComm::kModeMonitorThread | CnComm::kModeOverlapped);
    if (port < 1 || port > 1024) {
        SetFailureReason(formatText("COM%u is not a port number (1 to 1024).", port));
        return ComOpenFailed;
    }
    CnComm& serial = *m_serial;
    serial.SetPort(static_cast<std::int32_t>(port));
    if (!serial.Open()) {
        SetFailureReason(serial.LastError());
        return ComOpenFailed;
    }
    CnComm::LineSettings line;
    bool configured = serial.GetLineSettings(line);
    if (configured) {
        // A speed of zero or less becomes 0, so a negative value cannot wrap to a huge unsigned
        // rate.
        line.baudRate = speed > 0 ? static_cast<std::uint32_t>(speed) : 0;
        line.dataBits = 8;
        line.parity = CnComm::Parity::Even;
        line.parityCheck = true;
        line.stopBits = CnComm::StopBits::One;
        configured = serial.SetLineSettings(line);
    }
    // The chain stops at the first failing step, and the monitor thread starts only on a fully
    // configured port.
    configured = configured && serial.SetupPort() && serial.StartThreads(0);
    if (!configured) {
        // Fetched before Close so that the reason reported belongs to the step that failed.
        SetFailureReason(serial.LastError());
        serial.Close(kCloseTimeoutMs);
        return ComOpenFailed;
    }
    return Success;
}

bool CKelmISP::Synchronise() {
    std::uint8_t reply = 0;
    for (int attempt = 0; attempt < kSyncTries; ++attempt) {
        // Drops bytes left from earlier traffic, which would otherwise be taken for the answer to
        // this sync byte.
        m_serial->Purge(CnComm::kPurgeReceiveAbort | CnComm::kPurgeReceiveClear);
        SendFrame(&ISP_SYNC, 1);
        // Whatever byte arrives ends the tries; its value is judged after the loop.
        if (ReceiveBytes(&reply, 1, kSyncAttempts)) break;
        reply = 0;
    }
    // A NACK means the bootloader was synchronised already.
    return reply == ISP_ACK || reply == ISP_NACK;
}

bool CKelmISP::ReadCommandList() {
    std::uint8_t count = 0;
    std::uint8_t version = 0;
    // The count is one byte, so at most 255 codes arrive and the array cannot overflow.
    std::array<std::uint8_t, 256> codes{};
    if (!SendCommand(ISP_GET) || !ReceiveBytes(&count, 1, kListAttempts) ||
        !ReceiveBytes(&version, 1, kListAttempts) ||
        !ReceiveBytes(codes.data(), count, kListAttempts) || !ExpectByte(ISP_ACK)) {
        return false;
    }
    // The first erase code listed wins. A list without one still succeeds, since reading and
    // writing do not need it; EraseCommandKnown refuses erases later.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (codes[i] == ISP_ERASE || codes[i] == ISP_EXT_ERASE) {
            m_eraseCommand = codes[i];
            break;
        }
    }
    return true;
}

bool CKelmISP::ReadChipId() {
    std::uint8_t count = 0;
    std::array<std::uint8_t, 256> id{};
    if (!SendCommand(ISP_GET_ID) || !ReceiveBytes(&count, 1, kListAttempts) ||
        !ReceiveBytes(id.data(), count + 1u, kListAttempts) || !ExpectByte(ISP_ACK)) {
        return false;
    }
    // The high byte comes first: 0x04 then 0x10 gives 0x0410.
    m_productId = static_cast<std::uint16_t>((id[0] << 8) | id[1]);
    return true;
}

std::int32_t CKelmISP::Uninit() {
    return Success;
}

// Command, address and data are each acknowledged before the next stage. Null data or a length
// outside 1 to kMaxTransfer is refused before anything is sent.
std::int32_t CKelmISP::WriteMemory(std::uint32_t address, const std::uint8_t* data,
                                   std::uint32_t length) {
    if (!data || length < 1 || length > kMaxTransfer) return IapWriteFailed;
    if (!SendCommand(ISP_WRITE) || !SendAddress(address)) return IapWriteFailed;
    const std::uint8_t lengthByte = static_cast<std::uint8_t>(length - 1);
    // The checksum covers the length byte as well: for data 01 02 03 04 the length byte is 03 and
    // the checksum 07.
    const std::uint8_t checksum = xorOf(data, length, lengthByte);
    SendFrame(&lengthByte, 1);
    SendFrame(data, length);
    SendFrame(&checksum, 1);
    return ExpectByte(ISP_ACK) ? Success : IapWriteFailed;
}

std::uint8_t CKelmISP::ReadMemory(std::uint32_t address, std::uint8_t* destination,
                                  std::uint32_t length) {
    if (!destination || length < 1 || length > kMaxTransfer) return IapReadFailed;
    if (!SendCommand(ISP_READ) || !SendAddress(address)) return IapReadFailed;
    const std::uint8_t lengthByte = static_cast<std::uint8_t>(length - 1);
    // With no data to sum, the length is guarded by its complement: 16 bytes are requested as 0F
    // F0.
    const std::array<std::uint8_t, 2> frame = {lengthByte,
                                               static_cast<std::uint8_t>(lengthByte ^ 0xFF)};
    SendFrame(frame.data(), frame.size());
    if (!ExpectByte(ISP_ACK) || !ReceiveBytes(destination, length, kDataAttempts)) {
        return IapReadFailed;
    }
    return Success;
}

bool CKelmISP::EraseCommandKnown() {
    if (m_eraseCommand == ISP_ERASE || m_eraseCommand == ISP_EXT_ERASE) return true;
    // Without an erase command from Get there is no erase frame to send.
    Trace("The bootloader listed no erase command.");
    return false;
}

std::int32_t CKelmISP::EraseChip() {
    if (!EraseCommandKnown()) return IapMassEraseFailed;
    static constexpr std::array<std::uint8_t, 2> kWholeChip = {0xFF, 0xFF};
    // ISP_ERASE takes a one-byte whole-chip code and the extended command two; SendErase appends
    // 0x00 as the checksum in both cases.
    const std::uint32_t length = m_eraseCommand == ISP_ERASE ? 1 : 2;
    return SendErase(kWholeChip.data(), length) ? Success : IapMassEraseFailed;
}

std::int32_t CKelmISP::ErasePage(const std::uint16_t* pages, std::uint32_t count) {
    if (!pages || count < 1 || count > kMaxEraseList) return IapPageEraseFailed;
    std::vector<std::uint8_t> numbers(count * 2u);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Page numbers go low byte first, unlike addresses: page 0x0102 is sent as 02 01.
        numbers[2 * i] = static_cast<std::uint8_t>(pages[i]);
        numbers[2 * i + 1] = static_cast<std::uint8_t>(pages[i] >> 8);
    }
    return EraseList(ISP_PAGE_LIST, numbers.data(), count, IapPageEraseFailed);
}

// Entries are passed on as raw bytes, two for each entry, so the caller's array must hold count *
// 2 bytes.
std::int32_t CKelmISP::EraseSector(const std::uint8_t* entries, std::uint32_t count) {
    if (!entries || count < 1 || count > kMaxEraseList) return IapSectorEraseFailed;
    return EraseList(ISP_SECTOR_LIST, entries, count, IapSectorEraseFailed);
}

std::int32_t CKelmISP::EraseList(std::uint8_t kind, const std::uint8_t* numbers,
                                 std::uint32_t count, std::int32_t failure) {
    if (!EraseCommandKnown()) return failure;
    std::vector<std::uint8_t> payload;
    payload.reserve(2 + count * 2u);
    payload.push_back(kind);
    // Counts travel as one less than their value, so a single entry is sent as 0.
    payload.push_back(static_cast<std::uint8_t>(count - 1));
    payload.insert(payload.end(), numbers, numbers + count * 2u);
    return SendErase(payload.data(), static_cast<std::uint32_t>(payload.size())) ? Success
                                                                                 : failure;
}

bool CKelmISP::SendErase(const std::uint8_t* payload, std::uint32_t length) {
    if (!SendCommand(m_eraseCommand)) return false;
    std::vector<std::uint8_t> frame(payload, payload + length);
    // A lone byte is followed by its complement, a longer payload by its plain XOR.
    frame.push_back(xorOf(payload, length, length == 1 ? 0xFF : 0x00));
    SendFrame(frame.data(), static_cast<std::uint32_t>(frame.size()));
    return ExpectByte(ISP_ACK);
}

// Success means the address was acknowledged; nothing is heard from the started program.
std::uint8_t CKelmISP::Go(std::uint32_t address) {
    if (!SendCommand(ISP_GO) || !SendAddress(address)) return IapRunAppFailed;
    return Success;
}

std::int32_t CKelmISP::WriteOptionBytes(std::uint32_t address, const std::uint8_t* data,
                                        std::uint32_t length) {
    if (!data || length != kOptionBytesLength) return IapWriteOptionBytesFailed;
    if (const std::int32_t written = WriteMemory(address, data, length); written != Success) {
        return written;
    }
    // The bootloader restarts after the option bytes change; the port stays open.
    if (const std::int32_t synced = Init(0, 0); synced != Success) return synced;
    // Reading back after the restart checks what the chip now holds, not merely that the write was
    // acknowledged.
    std::array<std::uint8_t, kOptionBytesLength> readBack{};
    if (const std::uint8_t read = ReadMemory(address, readBack.data(), length); read != Success) {
        return read;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        if (readBack[i] != data[i]) return IapWriteOptionBytesFailed;
    }
    return Success;
}

// Gathers n bytes over several steps, each asking only for the rest: if 3 of 4 arrive, the next
// step asks for 1. A zero n succeeds at once, as an empty command list needs.
bool CKelmISP::ReceiveBytes(std::uint8_t* buffer, std::uint32_t n, std::uint32_t attempts) {
    if (!m_active.load() || !m_serial) return false;
    std::uint32_t got = 0;
    for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
        // Clearing m_active ends the wait between steps; a step under way finishes first.
        if (attempt > 0 && !m_active.load()) return false;
        const std::uint32_t arrived = m_serial->Read(buffer + got, n - got, -1);
        // Must run before got advances, while buffer + got still points at the new bytes.
        observeWire(WireDirection::In, buffer + got, arrived);
        got += arrived;
        if (got == n) return true;
    }
    return false;
}

// Grants one step only; silence and a wrong byte both give false.
bool CKelmISP::ExpectByte(std::uint8_t value) {
    std::uint8_t reply = 0;
    return ReceiveBytes(&reply, 1, 1) && reply == value;
}

bool CKelmISP::SendCommand(std::uint8_t code) {
    const std::array<std::uint8_t, 2> frame = {code, static_cast<std::uint8_t>(code ^ 0xFF)};
    SendFrame(frame.data(), frame.size());
    return ExpectByte(ISP_ACK);
}

bool CKelmISP::SendAddress(std::uint32_t address) {
    std::array<std::uint8_t, 5> frame = {
        static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
        static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0};
    // For address 0x08000004 the frame is 08 00 00 04 0C.
    frame[4] = xorOf(frame.data(), 4, 0);
    SendFrame(frame.data(), frame.size());
    return ExpectByte(ISP_ACK);
}

void CKelmISP::SendFrame(const std::uint8_t* bytes, std::uint32_t count) {
    observeWire(WireDirection::Out, bytes, count);
    if (m_serial) m_serial->Send(bytes, count);
}

}  // namespace kelm
