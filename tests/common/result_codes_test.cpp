/*
 * Checks the text given for a result code: the table's message where there is a row, a text with
 * the number where there is none. The stop by the user lies above every value a status byte can
 * take, so a probe's answer cannot be mistaken for it.
 */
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
    // 54 is a status byte a probe may send: it has no row, whatever the engine adds.
    EXPECT_EQ(resultMessage(54), "Unknown result code 54");
    EXPECT_EQ(resultMessage(55), "Unknown result code 55");
    EXPECT_EQ(resultMessage(300), "Unknown result code 300");
    EXPECT_EQ(resultMessage(255), "Unknown result code 255");
    // Negative codes are looked up too, so they must not be used as an index.
    EXPECT_EQ(resultMessage(-4), "Unknown result code -4");
}

// A stop is a result no status byte can name.
TEST(ResultMessage, AStopIsOutsideTheByteRange) {
    EXPECT_GT(StoppedByUser, 0xFF);
    for (ResultCode status = 0; status <= 0xFF; ++status) {
        EXPECT_NE(resultMessage(status), "Stopped by the user.") << status;
    }
}

// A code without a row also yields text, so what this loop catches is a row left blank. The
// comparison works both ways: Unassigned34 has to stay empty.
TEST(ResultMessage, EveryRowExceptThirtyFourHasText) {
    for (ResultCode code = 0; code < kResultCount; ++code) {
        EXPECT_EQ(resultMessage(code).empty(), code == Unassigned34) << code;
    }
}

}  // namespace
}  // namespace kelm
