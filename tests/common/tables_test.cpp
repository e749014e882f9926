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

}  // namespace
}  // namespace kelm
