#include "project/kelm_programmer_doc.h"

#include <cstring>
#include <ctime>

#include "project/crc16.h"
#include "project/file_key.h"
#include "project/option_bytes.h"

namespace kelm {

namespace {
constexpr const char* kVendorName = "Kelm Dorodedirevir";
constexpr const char* kFamilyName = "KM64A210xx";
constexpr const char* kPartName = "KM64A210Q3R8";
}  // namespace

CKelmProgrammerDoc::CKelmProgrammerDoc()
    : projectBuffer_(new std::uint8_t[kProjectBufferSize]),
      readBackBuffer_(new std::uint8_t[kReadBackBufferSize]) {
    std::memset(readBackBuffer_.get(), 0xFF, kReadBackBufferSize);
    initialiseRecord(projectBuffer_.get(), static_cast<std::uint32_t>(std::time(nullptr)));
    setUpFileCipher();
}

void CKelmProgrammerDoc::setUpFileCipher() {
    const FileKeySetting setting = fileKeySetting();
    if (!setting.key) {
        fileKeyError_ = setting.error;
        return;
    }
    if (aes_set_key(&fileCipher_, setting.key->data(), 128) != AesOk) {
        fileKeyError_ = "aes_set_key error.";
    }
}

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

void CKelmProgrammerDoc::initialiseRecord(std::uint8_t* bytes, std::uint32_t createTime) {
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

    OptionByteBlock(r.optionBytes()).reset();

    std::memset(bytes + layout::kDeviceBlock, 0, layout::kBlockSize);
    r.set(field::vendorName, kVendorName);
    r.set(field::familyName, kFamilyName);
    r.set(field::partName, kPartName);
    r.set(field::flashBase, 0x08000000);
    r.set(field::flashSize, 0x10000);
    r.set(field::pageSize, 128);
    r.set(field::sectorSize, 4096);
    r.set(field::sysRegionBase, 0x1FFF0000);
    r.set(field::sysRegionSize, 3584);
    r.set(field::uidBase, 0x1FFF0E00);
    r.set(field::uidSize, 128);
    r.set(field::optionAreaBase, 0x1FFF0E80);
    r.set(field::optionAreaSize, 128);
    r.set(field::infoRegionBase, 0x1FFFF000);
    r.set(field::infoRegionSize, 256);
    r.set(field::sramBase, 0x20000000);
    r.set(field::sramSize, 8192);
    r.set(field::auxASize, 0);
    r.set(field::auxBSize, 0);
    r.set(field::deviceFlag1, 1);
    r.set(field::deviceFlag2, 1);
    r.set(field::imageStart, 0x08000000);
    r.set(field::deviceCrc, crc16({bytes + layout::kDeviceBlock, layout::kBlockSize}));

    std::memset(bytes + layout::kPageMap, 0, layout::kPageMapCapacity);
    std::memset(bytes + layout::kPageCrcTable, 0, layout::kPageCrcTableCapacity);
}

void CKelmProgrammerDoc::clearImage() {
    RecordView r = record();
    std::memset(r.image().data(), 0xFF, layout::kImageCapacity);
    r.set(field::imageSize, 0);
    r.set(field::imageStart, r.get(field::flashBase));
    if (ui_ != nullptr) ui_->refreshViews();
}

}  // namespace kelm
