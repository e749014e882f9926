/*
 * Turns a result number into the text for the log. A code with a row in the constant message table
 * is used as the index of its text; the user stop and numbers without a row are handled before the
 * table is touched. Each call returns a new string that belongs to the caller.
 */
#include "common/result_codes.h"

#include <array>
#include <string_view>

namespace kelm {
namespace {

// The position of a text is its code, so the order must follow the Result enum: index 18 holds the
// checksum text of HexChecksumFailed. The array size rejects a surplus text but not a missing one:
// a comma lost between two entries joins them, shifts the later texts down by one code and still
// compiles. The text for code 21 is a single entry written as two literals. The empty entry holds
// place 34, so that 35 still finds the CRC text.
constexpr std::array<std::string_view, kResultCount> kMessages = {
    "Operation was successful",
    "An error has occurred",
    "An internal error has occurred",
    "An error occurred during the transfer",
    "The transfer timed out.",
    "Possible mismatch between file size and size programmed",
    "File sent out of order by PC. Target might not be programmed correctly.",
    "The interface firmware FAILED to reset/halt the target MCU",
    "The interface firmware FAILED to download the flash programming algorithms to the target MCU",
    "The interface firmware FAILED to download the flash data contents to be programmed",
    "The interface firmware FAILED to initialize the target MCU",
    "The interface firmware ABORTED programming. Image is trying to set security bits",
    "The interface firmware FAILED to unlock the target for programming",
    "Flash algorithm erase sector command FAILURE",
    "Flash algorithm erase all command FAILURE",
    "Flash algorithm write command FAILURE",
    "End of stream has been reached",
    "End of stream is unknown",
    "The hex file cannot be decoded. Checksum calculation failure occurred.",
    "The hex file cannot be decoded. Parser logic failure occurred.",
    "The hex file cannot be programmed. Logic failure occurred.",
    "The hex file you dropped isn't compatible with this mode or device. Are you in MAINTENANCE "
    "mode? See HELP FAQ.HTM",
    "The hex file offset load address is not correct.",
    "The starting address for the bootloader update is wrong.",
    "The starting address for the interface update is wrong.",
    "The application file format is unknown and cannot be parsed and/or processed.",
    "In application programming initialization failed.",
    "In application programming uninit failed.",
    "In application programming write failed.",
    "In application programming sector erase failed.",
    "In application programming mass erase failed.",
    "In application programming aborted due to an out of bounds address.",
    "In application programming not supported on this device.",
    "In application programming failed because the update sent was incomplete.",
    "",
    "The bootloader CRC did not pass.",
    "In application programming page erase failed.",
    "In application programming read failed.",
    "In application programming run application failed.",
    "In application programming write option bytes failed.",
    "Get USB device list failed.",
    "Open USB failed.",
    "Open COM failed.",
    "In system programming process 0x7F command failed.",
    "In system programming process Get command failed.",
    "In system programming process GetVersionAndReadProtectionStatus command failed.",
    "In system programming process GetID command failed.",
    "In system programming process WriteProtect command failed.",
    "In system programming process WriteUnprotect command failed.",
    "In system programming process ReadoutProtect command failed.",
    "In system programming process ReadoutUnprotect command failed.",
    "Get UID failed.",
    "Get FLASH/SRAM size failed.",
    "Get option bytes failed.",
};

// Kept apart from the table because StoppedByUser is 0x10000, far beyond the last row.
constexpr std::string_view kStoppedMessage = "Stopped by the user.";

}  // namespace

std::string resultMessage(ResultCode code) {
    // Must come before the range check, which would report the stop as "Unknown result code
    // 65536".
    if (code == StoppedByUser) return std::string(kStoppedMessage);
    // The code is signed, so the lower bound is needed as well: -4 would turn into a huge index in
    // the cast below, but here it gives "Unknown result code -4".
    if (code < 0 || code >= kResultCount) {
        return "Unknown result code " + std::to_string(code);
    }
    // Code 34 comes out here as an empty string, not as the unknown-code text.
    return std::string(kMessages[static_cast<std::size_t>(code)]);
}

}  // namespace kelm
