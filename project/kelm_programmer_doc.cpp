#include "project/kelm_programmer_doc.h"

#include <cstring>
#include <ctime>
#include <utility>

#include "common/chip_memory_map.h"
#include "project/crc16.h"
#include "project/file_key.h"
#include "project/option_bytes.h"

namespace kelm {

namespace {
constexpr const char* kVendorName = "Kelm Dorodedirevir";
}  // namespace

CKelmProgrammerDoc::CKelmProgrammerDoc()
    : projectBuffer_(kProjectBufferSize),
      createTime_(static_cast<std::uint32_t>(std::time(nullptr))),
      readBackBuffer_(kReadBackBufferSize) {
    FileKeySetting setting = fileKeySetting();
    fileKey_ = setting.key;
    if (!fileKey_) fileKeyError_ = std::move(setting.error);
}

std::uint8_t* CKelmProgrammerDoc::initialisedRecord() const {
    std::call_once(recordInitialised_,
                   [this] { initialiseRecord(projectBuffer_.data(), createTime_); });
    return projectBuffer_.data();
}

std::uint8_t* CKelmProgrammerDoc::erasedReadBack() const {
    std::call_once(readBackErased_,
                   [this] { std::memset(readBackBuffer_.data(), 0xFF, readBackBuffer_.size()); });
    return readBackBuffer_.data();
}

AesContext* CKelmProgrammerDoc::fileCipher() {
    if (!fileKey_) return nullptr;
    if (!fileCipherKeyed_) {
        if (aes_set_key(&fileCipher_, fileKey_->data(), 128) != AesOk) {
            // Dropping the key makes the failure final: later calls return null at the first test
            // and do not try again, and the error text stays.
            fileKey_.reset();
            fileKeyError_ = "aes_set_key error.";
            return nullptr;
        }
        fileCipherKeyed_ = true;
    }
    return &fileCipher_;
}

// A failure interrupts with a message, a file that gave nothing only leaves a log line, and other
// outcomes pass silently. The outcome comes back unchanged so that callers can return it directly.
FileOutcome CKelmProgrammerDoc::report(const FileOutcome& outcome) {
    if (outcome.status == FileStatus::Failed) showMessage(outcome.message);
    if (outcome.status == FileStatus::NothingDone) logLine(outcome.message);
    return outcome;
}

void CKelmProgrammerDoc::logLine(const std::string& line) {
    if (ui_ != nullptr) ui_->logLine(line);
}

void CKelmProgrammerDoc::showMessage(const std::string& text) {
    if (ui_ != nullptr) ui_->showMessage(text);
}

CKelmProgrammerDoc::~CKelmProgrammerDoc() = default;

std::shared_lock<std::shared_mutex> CKelmProgrammerDoc::readLock() const {
    // The lock lives as long as the returned object, so the caller has to keep it in a named
    // variable while it reads.
    return std::shared_lock(buffersMutex_);
}

std::unique_lock<std::shared_mutex> CKelmProgrammerDoc::writeLock() {
    return std::unique_lock(buffersMutex_);
}

void CKelmProgrammerDoc::initialiseRecord(std::uint8_t* bytes, std::uint32_t createTime) {
    // The whole record becomes 0xFF first, then the areas that need zeros are cleared; in the
    // other order this fill would wipe them. The image and the reserved blocks keep the 0xFF.
    std::memset(bytes, 0xFF, kProjectBufferSize);
    RecordView r(bytes);

    std::memset(bytes + layout::kConfigBlock, 0, layout::kBlockSize);
    r.set(field::createTime, createTime);
    r.set(field::linkMode, 1);
    r.set(field::swdClock, 1000000);
    r.set(field::baudRate, 115200);
    r.set(field::eraseMode, EraseFullChip);
    r.set(field::doProgram, 1);
    r.set(field::doVerify, 1);
    r.set(field::doResetRun, 1);

    // The option bytes start at offset 384, inside the configuration block, so they are set after
    // that block was zeroed.
    OptionByteBlock(r.optionBytes()).reset();

    std::memset(bytes + layout::kDeviceBlock, 0, layout::kBlockSize);
    r.set(field::vendorName, kVendorName);
    r.set(field::familyName, chip::kDefaultPart.family);
    r.set(field::partName, chip::kDefaultPart.name);
    r.set(field::flashBase, chip::kFlashBase);
    r.set(field::flashSize, chip::kFlashSize);
    r.set(field::pageSize, chip::kPageSize);
    r.set(field::sectorSize, chip::kSectorSize);
    r.set(field::sysRegionBase, chip::kSystemRegionBase);
    r.set(field::sysRegionSize, chip::kSystemRegionSize);
    r.set(field::uidBase, chip::kUniqueIdAddress);
    r.set(field::uidSize, chip::kUniqueIdAreaSize);
    r.set(field::optionAreaBase, chip::kOptionBytesAddress);
    r.set(field::optionAreaSize, chip::kOptionAreaSize);
    r.set(field::infoRegionBase, chip::kInfoRegionBase);
    r.set(field::infoRegionSize, chip::kInfoRegionSize);
    r.set(field::sramBase, chip::kSramBase);
    r.set(field::sramSize, chip::kSramSize);
    r.set(field::auxASize, 0);
    r.set(field::auxBSize, 0);
    r.set(field::deviceFlag1, 1);
    r.set(field::deviceFlag2, 1);
    r.set(field::imageStart, chip::kFlashBase);
    // Covers the device block as filled above, so it is taken once those fields have their values.
    r.set(field::deviceCrc, crc16({bytes + layout::kDeviceBlock, layout::kBlockSize}));

    std::memset(bytes + layout::kPageMap, 0, layout::kPageMapCapacity);
    std::memset(bytes + layout::kPageCrcTable, 0, layout::kPageCrcTableCapacity);
}

void CKelmProgrammerDoc::clearImage() {
    RecordView r = record();
    std::memset(r.image().data(), 0xFF, layout::kImageCapacity);
    r.set(field::imageSize, 0);
    // The start comes from the record's own device data, not from the chip constants, so a project
    // for another base keeps its address.
    r.set(field::imageStart, r.get(field::flashBase));
    if (ui_ != nullptr) ui_->refreshViews();
}

}  // namespace kelm
