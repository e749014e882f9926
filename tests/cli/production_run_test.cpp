// The pieces of a production run that the whole-program tests cannot reach cheaply: the probe
// list's limits and the summary's columns.
#include "cli/production_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/default_drivers.h"
#include "project/image_summary.h"
#include "project/project_record.h"
#include "sim/simulated_hardware.h"
#include "tests/project/test_support.h"
#include "tests/support/gate.h"

namespace kelm {
namespace {

using ::testing::HasSubstr;

using test::Gate;

// The numbers come back as uint32_t, yet 4294967295, which that type could hold, is refused. The
// largest signed 32-bit value, 2147483647, is still taken.
TEST(ProbeChoice, ANumberBeyondWhatAProbeIndexHoldsIsRefused) {
    std::string error;
    EXPECT_FALSE(cli::parseProbeChoice("4294967295", error));
    EXPECT_THAT(error, HasSubstr("'4294967295' is too large for a probe number"));
    const std::optional<cli::ProbeChoice> largest = cli::parseProbeChoice("0,2147483647", error);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->numbers, (std::vector<std::uint32_t>{0, 2147483647u}));
}

// Probe names of any length keep every column of the summary in line.
TEST(SummaryTable, LongProbeNamesKeepTheColumnsInLine) {
    std::vector<ProbeResult> stations(3);
    // Probe numbers of one, two and six digits give first cells of different widths, which is what
    // could push the columns apart.
    stations[0].probe = 0;
    stations[1].probe = 12;
    stations[2].probe = 123456;
    stations[2].result.serialNumber = 7;
    std::istringstream table(cli::summaryTable(stations, true));
    std::vector<std::size_t> secondColumn;
    std::vector<std::size_t> lastColumn;
    for (std::string line; std::getline(table, line);) {
        std::smatch match;
        // The match takes in the first word and the blanks after it, so its length is the offset
        // at which the second column starts.
        ASSERT_TRUE(std::regex_search(line, match, std::regex("^\\S+ +"))) << line;
        secondColumn.push_back(static_cast<std::size_t>(match.length(0)));
        // The last pair of blanks ends right before the last column, so a single blank inside that
        // column's text does not move the result.
        lastColumn.push_back(line.rfind("  ") + 2);
    }
    // One heading line and three stations; row 0 is the heading the other rows are measured
    // against.
    ASSERT_EQ(secondColumn.size(), 4u);
    for (std::size_t row = 1; row < secondColumn.size(); ++row) {
        EXPECT_EQ(secondColumn[row], secondColumn[0]) << "row " << row;
        EXPECT_EQ(lastColumn[row], lastColumn[0]) << "row " << row;
    }
}

}  // namespace
}  // namespace kelm
