#include "common/result_codes.h"

#include <gtest/gtest.h>

namespace kelm {
namespace {

TEST(ResultMessage, TableRowsIncludingEdges) {
    struct Case {
        ResultCode code;
        const char* message;
    };
    const Case cases[] = {
        {Success, "Operation was successful"},
        {AlgoWriteFailed, "Flash algorithm write command FAILURE"},
        {Unassigned34, ""},
        {UsbListFailed, "Get USB device list failed."},
        {ComOpenFailed, "Open COM failed."},
        {GetOptionBytesFailed, "Get option bytes failed."},
        {StoppedByUser, "Stopped by the user."},
    };
    for (const Case& c : cases) EXPECT_EQ(resultMessage(c.code), c.message) << c.code;
}

TEST(ResultMessage, CodesWithoutARowNameTheirNumber) {
    EXPECT_EQ(resultMessage(55), "Unknown result code 55");
    EXPECT_EQ(resultMessage(300), "Unknown result code 300");
    EXPECT_EQ(resultMessage(255), "Unknown result code 255");
    EXPECT_EQ(resultMessage(-4), "Unknown result code -4");
}

TEST(ResultMessage, EveryRowExceptThirtyFourHasText) {
    for (ResultCode code = 0; code < kResultCount; ++code) {
        EXPECT_EQ(resultMessage(code).empty(), code == Unassigned34) << code;
    }
}

}  // namespace
}  // namespace kelm
