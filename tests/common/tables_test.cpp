#include <gtest/gtest.h>

#include "common/link_settings.h"
#include "common/operations.h"

namespace kelm {
namespace {

TEST(OperationTable, NamesAndCommandsByIndex) {
    EXPECT_EQ(operationName(TargetConnect), "TargetConnect");
    EXPECT_EQ(operationName(TargetDownload), "TargetDownload");
    EXPECT_EQ(operationName(TargetErasePages), "TargetErasePages");
    EXPECT_EQ(operationName(DeviceUpdateFile), "DeviceUpdateFile");
    EXPECT_EQ(operationName(static_cast<OperationId>(13)), "");
    EXPECT_EQ(operationName(static_cast<OperationId>(-1)), "");

    for (int i = 0; i < kOperationCount; ++i) {
        EXPECT_EQ(operationInfo(static_cast<OperationId>(i)).id, i);
    }
    EXPECT_EQ(operationInfo(TargetErasePages).commandId, 0u);
    EXPECT_EQ(operationForCommand(32810), TargetDownload);
    EXPECT_EQ(operationForCommand(32794), DeviceUpdateFile);
    EXPECT_EQ(operationForCommand(32823), TargetReadData);
    EXPECT_EQ(operationForCommand(0), std::nullopt);
    EXPECT_EQ(operationForCommand(12345), std::nullopt);
}

TEST(OperationTable, EveryMenuCommandHasOneCommandLineWord) {
    for (const OperationInfo& op : allOperations()) {
        // A command the menu offers is one the command line offers, under one word.
        EXPECT_EQ(op.commandId == 0, op.cliWord.empty()) << op.name;
        if (!op.cliWord.empty()) {
            EXPECT_EQ(operationForCliWord(op.cliWord), op.id) << op.name;
        }
    }
    EXPECT_EQ(operationForCliWord("erase"), TargetEraseFullChip);
    EXPECT_EQ(operationForCliWord("blank-check"), TargetBlankCheck);
    EXPECT_EQ(operationForCliWord(""), std::nullopt);
    EXPECT_EQ(operationForCliWord("Download"), std::nullopt);
}

// An operation that needs the image refuses one it cannot take: one outside the flash, or
// one whose record does not fit what the steps walk.
TEST(OperationTable, ImageTraitsHoldTogether) {
    int needImage = 0;
    for (const OperationInfo& op : allOperations()) {
        if (op.has(NeedsImage)) {
            ++needImage;
            // Update File writes the project to the offline programmer's store, not to a flash.
            EXPECT_EQ(op.has(NeedsImageInsideFlash), op.id != DeviceUpdateFile) << op.name;
            EXPECT_TRUE(op.has(WalksRecord)) << op.name;
        }
        // Only a run that writes or checks the image makes a chip worth a record.
        if (op.has(RecordsProduction)) {
            EXPECT_TRUE(op.has(NeedsImage)) << op.name;
        }
    }
    EXPECT_EQ(needImage, 5);
    EXPECT_TRUE(operationHas(TargetEraseFullChip, NeedsImageInsideFlash));
    EXPECT_FALSE(operationHas(TargetEraseFullChip, NeedsImage));
    EXPECT_FALSE(operationHas(static_cast<OperationId>(13), WalksRecord));
}

TEST(ClockTable, ExactTextGivesHertz) {
    struct Case {
        const char* text;
        std::uint32_t hertz;
    };
    const Case cases[] = {
        {"10MHz", 10000000}, {"1MHz", 1000000}, {"500kHz", 500000}, {"5kHz", 5000},
        {"1 MHz", 0},        {"1mhz", 0},       {"", 0},            {"1MHz ", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(clockTextToHertz(c.text), c.hertz) << c.text;
    EXPECT_EQ(kSwdClocks.size(), 11u);
}

TEST(LinkNames, TextToIndex) {
    EXPECT_EQ(linkTextToIndex("SWD"), 1);
    EXPECT_EQ(linkTextToIndex("ISP"), 0);
    EXPECT_EQ(linkTextToIndex(""), 0);
    EXPECT_EQ(linkTextToIndex("swd"), 0);
    EXPECT_EQ(linkTextToIndex("JTAG"), 0);
}

TEST(LinkTable, RowsByValueAndByWord) {
    for (const LinkInfo& link : kLinks) {
        EXPECT_EQ(linkInfo(link.mode), &link) << link.name;
        EXPECT_EQ(linkForWord(link.word), &link) << link.name;
        EXPECT_EQ(linkTextToIndex(link.name), link.mode) << link.name;
    }
    EXPECT_EQ(linkInfo(LinkSwd)->port, LinkPort::UsbProbe);
    EXPECT_EQ(linkInfo(LinkIsp)->speed, LinkSpeed::BaudRate);
    EXPECT_EQ(linkInfo(2), nullptr);
    EXPECT_EQ(linkInfo(-1), nullptr);
    EXPECT_EQ(linkForWord("SWD"), nullptr);
    EXPECT_EQ(linkForWord(""), nullptr);
}

}  // namespace
}  // namespace kelm
