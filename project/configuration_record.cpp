/*
 * Copies the configuration fields between the project record and the dialog's values, one function
 * for each direction, narrowing the wider values to the record's bytes on the way back.
 */
#include "project/configuration_record.h"

namespace kelm {

ConfigurationValues configurationFromRecord(RecordView r) {
    ConfigurationValues v;
    const std::uint8_t erase = r.get(field::eraseMode);
    // A stored 0xFF fails this test and comes back as -1, so a choice of none survives being
    // stored and read again.
    v.eraseChoice = erase <= EraseSectors ? erase : -1;
    v.program = r.get(field::doProgram);
    v.verify = r.get(field::doVerify);
    v.resetRun = r.get(field::doResetRun);
    v.limitCount = r.get(field::programLimitCount);
    v.password = r.get(field::filePassword);
    v.writeSn = r.get(field::writeSn);
    v.nextSn = r.get(field::nextSn);
    v.snAddress = r.get(field::snAddress);
    v.snIncrement = r.get(field::snIncrement);
    return v;
}

void storeConfiguration(RecordView r, const ConfigurationValues& v) {
    auto lowByte = [](std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); };
    r.set(field::eraseMode, lowByte(v.eraseChoice));
    r.set(field::doProgram, lowByte(v.program));
    r.set(field::doVerify, lowByte(v.verify));
    r.set(field::doResetRun, lowByte(v.resetRun));
    r.set(field::programLimitCount, v.limitCount);
    r.set(field::filePassword, v.password);
    r.set(field::writeSn, lowByte(v.writeSn));
    r.set(field::nextSn, v.nextSn);
    // Clearing both bits rounds down to a word boundary: 0x1007 is stored as 0x1004, and the
    // dialog shows that next time.
    r.set(field::snAddress, v.snAddress & ~3u);
    r.set(field::snIncrement, v.snIncrement);
}

}  // namespace kelm
