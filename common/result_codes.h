#pragma once

#include <cstdint>
#include <string>

namespace kelm {

// Outcome of every operation of the programmer: 0 is success, any other value names a row of
// the message table. The probe reports its status in the same numbering, so any byte value
// (and, from a failed interface claim, a negative library code) can arrive.
using ResultCode = std::int32_t;

enum Result : ResultCode {
    Success = 0,
    Failure = 1,
    InternalError = 2,
    TransferError = 3,
    TransferTimeout = 4,
    FileSizeMismatch = 5,
    FileOutOfOrder = 6,
    ResetHaltFailed = 7,
    AlgoDownloadFailed = 8,
    DataDownloadFailed = 9,
    TargetInitFailed = 10,
    SecurityBitsAbort = 11,
    UnlockFailed = 12,
    AlgoEraseSectorFailed = 13,
    AlgoEraseAllFailed = 14,
    AlgoWriteFailed = 15,
    EndOfStream = 16,
    EndOfStreamUnknown = 17,
    HexChecksumFailed = 18,
    HexParserFailed = 19,
    HexProgramFailed = 20,
    HexIncompatible = 21,
    HexLoadAddressWrong = 22,
    BootloaderStartAddressWrong = 23,
    InterfaceStartAddressWrong = 24,
    UnknownFileFormat = 25,
    IapInitFailed = 26,
    IapUninitFailed = 27,
    IapWriteFailed = 28,
    IapSectorEraseFailed = 29,
    IapMassEraseFailed = 30,
    IapOutOfBounds = 31,
    IapNotSupported = 32,
    IapIncomplete = 33,
    Unassigned34 = 34,
    BootloaderCrcFailed = 35,
    IapPageEraseFailed = 36,
    IapReadFailed = 37,
    IapRunAppFailed = 38,
    IapWriteOptionBytesFailed = 39,
    UsbListFailed = 40,
    UsbOpenFailed = 41,
    ComOpenFailed = 42,
    IspSyncFailed = 43,
    IspGetFailed = 44,
    IspGetVersionFailed = 45,
    IspGetIdFailed = 46,
    IspWriteProtectFailed = 47,
    IspWriteUnprotectFailed = 48,
    IspReadoutProtectFailed = 49,
    IspReadoutUnprotectFailed = 50,
    GetUidFailed = 51,
    GetSizeFailed = 52,
    GetOptionBytesFailed = 53,
    // Produced by the engine alone: the user stopped the run between two driver exchanges.
    // Outside the byte range, so no status a probe sends can be taken for it.
    StoppedByUser = 0x10000,
};

// The rows of the message table: 0 to 53.
inline constexpr int kResultCount = 54;

// The log text of a result. Codes without a row (negative, or above 53) get a text that
// names the number, e.g. "Unknown result code 300"; StoppedByUser has its own text.
std::string resultMessage(ResultCode code);

}  // namespace kelm
