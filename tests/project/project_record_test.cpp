/*
 * Checks the bytes of a new project's buffer, then what writes through a RecordView and
 * clearImage() do to them. projectBuffer() gives the raw bytes and record() the typed fields of
 * the same buffer, so a test can write through one and check through the other. Offsets written as
 * plain numbers do not follow the field table: a field that moves there fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "project/crc16.h"
#include "project/kelm_programmer_doc.h"

namespace kelm {
namespace {

// True for n == 0 as well; p must have n readable bytes.
bool allBytesAre(const std::uint8_t* p, std::size_t n, std::uint8_t value) {
    return std::all_of(p, p + n, [value](std::uint8_t b) { return b == value; });
}

TEST(NewProject, ConfigurationBlockIsZeroExceptItsDefaults) {
    CKelmProgrammerDoc doc;
    const std::uint8_t* b = doc.projectBuffer();

    std::vector<std::uint8_t> expected(0x400, 0);
    // Copied from the buffer under test, so the comparison below cannot fail on these bytes; the
    // EXPECT_NE at the end is their check.
    std::memcpy(expected.data(), b, 4);  // createTime
    const std::size_t flagOffsets[] = {260, 275, 277, 278, 287};
    for (std::size_t offset : flagOffsets) expected[offset] = 1;
    // Low byte first: 0x40 + 0x42 * 256 + 0x0F * 65536 = 1000000.
    const std::uint8_t swdClock[] = {0x40, 0x42, 0x0F, 0x00};  // 1000000 at 261
    std::memcpy(&expected[261], swdClock, 4);
    const std::uint8_t baud[] = {0x00, 0xC2, 0x01, 0x00};  // 115200 at 265
    std::memcpy(&expected[265], baud, 4);
    const std::uint8_t start[] = {0x00, 0x00, 0x00, 0x08};  // 0x08000000 at 141
    std::memcpy(&expected[141], start, 4);
    const std::uint8_t optionBytes[16] = {0xAA, 0xBE, 0x55, 0x01, 0x1F, 0x00, 0xE0, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    std::memcpy(&expected[384], optionBytes, 16);

    // Compares all 1024 bytes, so a new nonzero default anywhere in the block needs its own entry
    // in `expected`.
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 0x400), expected);
    EXPECT_NE(doc.record().get(field::createTime), 0u);
}

TEST(NewProject, DeviceBlockNamesSizesAndCrc) {
    CKelmProgrammerDoc doc;
    const std::uint8_t* b = doc.projectBuffer();
    RecordView r = doc.record();

    // Vendor name: exactly 16 UTF-16LE characters, no terminator.
    const char* vendor16 = "Kelm Dorodedirev";
    // Each character is its ASCII code followed by a zero byte: 16 characters fill 1024 to 1055
    // and leave no room for a terminator.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(b[1024 + 2 * i], static_cast<std::uint8_t>(vendor16[i])) << i;
        EXPECT_EQ(b[1024 + 2 * i + 1], 0) << i;
    }
    EXPECT_EQ(b[1056], 'K');  // familyName starts right after the vendor name
    EXPECT_EQ(r.get(field::familyName), "KM64A210xx");
    EXPECT_EQ(r.get(field::partName), "KM64A210Q3R8");
    EXPECT_TRUE(allBytesAre(b + 1056 + 20, 12, 0));  // NUL padding after "KM64A210xx"

    EXPECT_EQ(r.get(field::flashBase), 0x08000000u);
    EXPECT_EQ(r.get(field::flashSize), 0x10000u);
    EXPECT_EQ(r.get(field::pageSize), 128u);
    EXPECT_EQ(r.get(field::sectorSize), 4096u);
    EXPECT_EQ(r.get(field::sysRegionSize), 3584u);
    EXPECT_EQ(r.get(field::infoRegionBase), 0x1FFFF000u);
    EXPECT_EQ(r.get(field::sramSize), 8192u);
    EXPECT_EQ(b[1205], 1);
    EXPECT_EQ(b[1206], 1);
    // Stops before 2044, where the block's CRC is stored.
    EXPECT_TRUE(allBytesAre(b + 1207, 2044 - 1207, 0));
    EXPECT_TRUE(allBytesAre(b + 1136, 8, 0));

    // The CRC covers the whole 1 KB block with its own two bytes taken as 0. They are cleared in a
    // copy, at indexes 1020 and 1021; left in, the stored CRC would feed into its own calculation.
    std::vector<std::uint8_t> block(b + 1024, b + 2048);
    block[2044 - 1024] = 0;
    block[2045 - 1024] = 0;
    EXPECT_EQ(r.get(field::deviceCrc), crc16(block));
    // Without this, a field left at 0 would pass if crc16 also gave 0.
    EXPECT_NE(r.get(field::deviceCrc), 0);
}

TEST(NewProject, AreasOutsideTheBlocks) {
    CKelmProgrammerDoc doc;
    const std::uint8_t* b = doc.projectBuffer();
    // Empty areas have two fill values: 0x00 for the page map and the CRC table, 0xFF for the
    // others checked here.
    EXPECT_TRUE(allBytesAre(b + layout::kReservedBlock2, 0x800, 0xFF));
    EXPECT_TRUE(allBytesAre(b + layout::kPageMap, 0x1000, 0x00));
    EXPECT_TRUE(allBytesAre(b + layout::kPageCrcTable, 0x8000, 0x00));
    EXPECT_TRUE(allBytesAre(b + 0xA000, 0x8000, 0xFF));
    EXPECT_TRUE(allBytesAre(b + layout::kAuxBlockA, layout::kImage - layout::kAuxBlockA, 0xFF));
    EXPECT_TRUE(allBytesAre(b + layout::kImage, kProjectBufferSize - layout::kImage, 0xFF));
    EXPECT_TRUE(allBytesAre(doc.readBackBuffer(), kReadBackBufferSize, 0xFF));
}

TEST(RecordView, UnalignedFieldsAreLittleEndianBytes) {
    CKelmProgrammerDoc doc;
    RecordView r = doc.record();
    // Both fields start at odd offsets, 117 and 513, and their four bytes all differ, so a swapped
    // order shows up.
    r.set(field::filePassword, 0x12345678);
    r.set(field::nextSn, 0xA1B2C3D4);
    const std::uint8_t* b = doc.projectBuffer();
    EXPECT_EQ(b[117], 0x78);
    EXPECT_EQ(b[120], 0x12);
    EXPECT_EQ(b[513], 0xD4);
    EXPECT_EQ(b[516], 0xA1);
    EXPECT_EQ(r.get(field::filePassword), 0x12345678u);
    EXPECT_EQ(r.get(field::nextSn), 0xA1B2C3D4u);
    EXPECT_EQ(b[116], 0);  // neighbours untouched
    EXPECT_EQ(b[121], 0);
}

TEST(RecordView, FileNameIsTerminatedAndCutToFit) {
    CKelmProgrammerDoc doc;
    RecordView r = doc.record();
    r.setFileName("firmware.hex");
    EXPECT_EQ(r.fileName(), "firmware.hex");
    // 63 characters and the NUL at 4 + 63 = 67 make up the 64 bytes of the field.
    r.setFileName(std::string(100, 'a'));
    EXPECT_EQ(r.fileName(), std::string(63, 'a'));
    EXPECT_EQ(doc.projectBuffer()[4 + 63], 0);
    // A multi-byte character that would straddle the limit is left out whole.
    r.setFileName(std::string(62, 'b') + "\xC3\xA9");
    // 62 bytes plus the two of the last character make 64, one over the 63 that fit. A cut at 63
    // would leave a lone 0xC3, which is not valid UTF-8.
    EXPECT_EQ(r.fileName(), std::string(62, 'b'));
}

TEST(ClearImage, EmptiesTheImageAndKeepsTheConfiguration) {
    CKelmProgrammerDoc doc;
    RecordView r = doc.record();
    // Differs from the default 0x08000000, so the check of imageStart below can tell the project's
    // flash base from a fixed address.
    r.set(field::flashBase, 0x08004000);
    r.image()[0] = 0x12;
    // The last byte of a 2 MB image, far past the imageSize of 0x80: clearing only the used part
    // would leave it behind.
    r.image()[0x1FFFFF] = 0x34;
    r.set(field::imageSize, 0x80);
    r.set(field::imageStart, 0x20000000);
    r.set(field::filePassword, 0xCAFE);
    r.set(field::eraseMode, EraseSectors);
    r.set(field::doVerify, 0);
    std::vector<std::uint8_t> before(doc.projectBuffer(), doc.projectBuffer() + layout::kImage);

    doc.clearImage();

    EXPECT_TRUE(allBytesAre(doc.projectBuffer() + layout::kImage, layout::kImageCapacity, 0xFF));
    EXPECT_EQ(r.get(field::imageSize), 0u);
    EXPECT_EQ(r.get(field::imageStart), 0x08004000u);
    // Everything else before the image is as it was.
    r.set(field::imageSize, 0x80);
    r.set(field::imageStart, 0x20000000);
    // The two fields that clearImage() changes have been set back to their earlier values, so a
    // difference here means it touched something else.
    EXPECT_EQ(std::vector<std::uint8_t>(doc.projectBuffer(), doc.projectBuffer() + layout::kImage), before);
}

}  // namespace
}  // namespace kelm
