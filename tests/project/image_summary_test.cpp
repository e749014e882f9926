/*
 * Checks how the size, page map, checksums and run address of a record are derived from its image
 * bytes. Each case prepares a fresh record, runs summariseImage on it and reads the results back
 * from that same record, so stale values left in it must be overwritten.
 */
#include "project/image_summary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "project/crc16.h"
#include "project/kelm_programmer_doc.h"

namespace kelm {
namespace {

TEST(ImageSummary, SizeRunsToTheLastDataByteRoundedToPages) {
    struct Case {
        long lastData;  // -1: none
        std::uint32_t imageSize;
    };
    // With 128-byte pages, data ending at 0x0FFF fills its page exactly and gives 0x1000, while a
    // byte at 0x1000 opens one more page and gives 0x1080.
    const Case cases[] = {{-1, 0}, {0, 128}, {0x0FFF, 0x1000}, {0x1000, 0x1080}, {0xFFFF, 0x10000}};
    for (const Case& c : cases) {
        CKelmProgrammerDoc doc;
        if (c.lastData >= 0) doc.record().image()[static_cast<std::size_t>(c.lastData)] = 0x00;
        summariseImage(doc.record());
        EXPECT_EQ(doc.record().get(field::imageSize), c.imageSize) << c.lastData;
    }
}

TEST(ImageSummary, PagesChecksumAndCrc) {
    CKelmProgrammerDoc doc;
    RecordView r = doc.record();
    r.set(field::imageStart, 0x08000000);
    std::uint8_t* image = r.image().data();
    image[130] = 0x01;          // page 1
    image[9 * 128 + 5] = 0x02;  // page 9
    // Stale marks from an earlier image are cleared.
    r.at(layout::kPageMap)[0] = 0xFF;
    // Page 0 holds no data here, so its old CRC must end up as 0.
    storeLe16(r.at(layout::kPageCrcTable), 0x1234);

    summariseImage(r);

    EXPECT_EQ(r.get(field::imageSize), 10u * 128);
    // Page 1 is the first with data: 0x08000000 + 1 * 128.
    EXPECT_EQ(r.get(field::runAddress), 0x08000080u);
    EXPECT_EQ(r.at(layout::kPageMap)[0], 0x02);
    // The map has one bit per page, lowest bit first: page 9 is bit 1 of byte 1.
    EXPECT_EQ(r.at(layout::kPageMap)[1], 0x02);
    EXPECT_EQ(loadLe16(r.at(layout::kPageCrcTable)), 0);
    EXPECT_EQ(loadLe16(r.at(layout::kPageCrcTable + 2)), crc16({image + 128, 128}));
    // Table entries take two bytes, so page 9 sits at offset 18.
    EXPECT_EQ(loadLe16(r.at(layout::kPageCrcTable + 18)), crc16({image + 9 * 128, 128}));
    // The sum runs over all ten pages, blank ones included.
    EXPECT_EQ(r.get(field::imageChecksum), std::accumulate(image, image + 1280, 0u));
    EXPECT_EQ(r.get(field::imageCrc16), crc16({image, 1280}));
    EXPECT_EQ(r.get(field::imageStart), 0x08000000u);
}

TEST(ImageSummary, EmptyImageHasNoPagesChecksumOrCrc) {
    CKelmProgrammerDoc doc;
    RecordView r = doc.record();
    r.set(field::imageChecksum, 5);
    r.set(field::imageCrc16, 5);
    r.set(field::runAddress, 5);
    summariseImage(r);
    EXPECT_EQ(r.get(field::imageSize), 0u);
    EXPECT_EQ(r.get(field::imageChecksum), 0u);
    EXPECT_EQ(r.get(field::imageCrc16), 0u);
    EXPECT_EQ(r.get(field::runAddress), 0u);
}

// A device block of a 2 MB flash in one 2 MB page: the page scan must stay in the image area.
TEST(ImageSummary, PagesNeverReachBeyondTheImageArea) {
    CKelmProgrammerDoc doc;
    RecordView r = doc.record();
    r.set(field::flashSize, 0x200000);
    r.set(field::pageSize, 0x200000);
    r.image()[0] = 0;
    // Zeros count as data, so a scan running past the image would find these.
    std::memset(r.at(layout::kImage + layout::kImageCapacity), 0x00, 0x1000);  // past the image
    summariseImage(r);
    EXPECT_EQ(r.get(field::imageSize), 0x200000u);
    EXPECT_EQ(r.at(layout::kPageMap)[0], 0x01);
}

}  // namespace
}  // namespace kelm
