/*
 * Tests checkRecordLimits(), which reads a raw project buffer and returns an empty string when the
 * record is within its limits, or else a message. Each case changes a fresh project, so the
 * defaults must pass on their own for a failure to point at the changed fields.
 */
#include "project/record_limits.h"

#include <gtest/gtest.h>

#include "project/kelm_programmer_doc.h"

namespace kelm {
namespace {

TEST(RecordLimits, NewProjectPasses) {
    CKelmProgrammerDoc doc;
    EXPECT_EQ(checkRecordLimits(doc.projectBuffer()), "");
}

TEST(RecordLimits, EachBrokenLimitIsNamed) {
    struct Case {
        const char* what;
        U32Field field;
        std::uint32_t value;
        const char* expectedWords;  // empty: the value is within its limit
    };
    // Where both sides are listed, the limit itself passes and one more is refused. The 2 MB flash
    // row also relies on the default page size: 0x200000 / 128 = 16384 pages, which the page count
    // still allows.
    const Case cases[] = {
        {"page size 0", field::pageSize, 0, "page size is 0"},
        {"flash above 2 MB", field::flashSize, 0x200001, "flash size"},
        {"flash at 2 MB", field::flashSize, 0x200000, ""},
        {"image above 2 MB", field::imageSize, 0x200001, "image size"},
        {"image at 2 MB", field::imageSize, 0x200000, ""},
        {"aux A", field::auxASize, 0x2001, "auxiliary block A"},
        {"aux A full", field::auxASize, 0x2000, ""},
        {"aux B", field::auxBSize, 0xC001, "auxiliary block B"},
        {"aux C", field::auxCSize, 0x60001, "auxiliary block C"},
        {"aux C full", field::auxCSize, 0x60000, ""},
    };
    for (const Case& c : cases) {
        CKelmProgrammerDoc doc;
        doc.record().set(c.field, c.value);
        const std::string message = checkRecordLimits(doc.projectBuffer());
        // Needs a branch of its own, because find("") succeeds on every message.
        if (*c.expectedWords == '\0') {
            EXPECT_EQ(message, "") << c.what;
        } else {
            EXPECT_NE(message.find(c.expectedWords), std::string::npos) << c.what << ": " << message;
        }
    }
}

TEST(RecordLimits, PageCountsAgainstMapAndCrcTable) {
    struct Case {
        std::uint32_t flashSize;
        std::uint32_t pageSize;
        bool ok;
    };
    // What counts is flashSize / pageSize, not the flash size alone: 64 KB in 4-byte pages gives
    // the same 16384 pages as 2 MB in 128-byte pages. The CRC table's 0x8000 bytes hold two for
    // each of them.
    const Case cases[] = {
        {0x200000, 128, true},   // 16384 pages: fills the CRC table exactly
        {0x200000, 64, false},   // 32768 pages: fits the map, not the CRC table
        {0x10000, 1, false},     // 65536 pages
        {0x10000, 4, true},      // 16384 pages
    };
    for (const Case& c : cases) {
        CKelmProgrammerDoc doc;
        doc.record().set(field::flashSize, c.flashSize);
        doc.record().set(field::pageSize, c.pageSize);
        EXPECT_EQ(checkRecordLimits(doc.projectBuffer()).empty(), c.ok)
            << c.flashSize << "/" << c.pageSize;
    }
}

}  // namespace
}  // namespace kelm
