/*
 * Covers the two ends of a run on several probes: turning the --probe text into checked probe
 * numbers beforehand, and laying out the results as a text table afterwards. Parsing stops at the
 * first bad word and explains it through the error string, so a caller gets either a complete
 * choice or nothing. The table is built purely from the results passed in, one row each in their
 * given order. The two functions share no state.
 */
#include "cli/production_run.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <sstream>

#include "cli/command_line.h"
#include "common/result_codes.h"
#include "common/text_format.h"
#include "engine/station_names.h"
#include "production/production_record.h"

namespace kelm::cli {
namespace {

std::string hexUniqueId(const std::optional<ChipUniqueId>& id) {
    return id ? uniqueIdText(*id) : std::string("-");
}

}  // namespace

std::optional<ProbeChoice> parseProbeChoice(std::string_view text, std::string& error) {
    ProbeChoice choice;
    if (text == "all") {
        choice.all = true;
        return choice;
    }
    // Used only to spot repeats; choice.numbers keeps the order typed, so "2,0" gives 2 and then
    // 0.
    std::set<std::uint32_t> seen;
    std::size_t at = 0;
    while (true) {
        // With no further comma, find returns npos and min turns it into the text length, so the
        // last word needs no special case. For "0,12", comma is 1 and then 4.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view word = text.substr(at, comma - at);
        std::uint32_t number = 0;
        const auto [end, problem] = std::from_chars(word.data(), word.data() + word.size(), number);
        // from_chars stops at the first character it cannot use, so "2x" yields 2 and only the end
        // check rejects it. Spaces and minus signs fail as well, as does the empty word in "0,,2"
        // or in an empty text.
        if (word.empty() || problem != std::errc() || end != word.data() + word.size()) {
            error = "'" + std::string(text) +
                    "' is not a probe number, a list such as 0,2,3, or all";
            return std::nullopt;
        }
        // Values from 2147483648 up fit the unsigned type but not a signed 32-bit one, and are
        // refused here.
        if (number > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
            error = "'" + std::string(word) + "' is too large for a probe number (probes are " +
                    "counted from 0)";
            return std::nullopt;
        }
        // Compares values, not spelling, so "1,01" counts as a repeat.
        if (!seen.insert(number).second) {
            error = "'" + std::string(text) + "' names probe " + std::to_string(number) + " twice";
            return std::nullopt;
        }
        choice.numbers.push_back(number);
        // After a trailing comma, as in "0,", this is not yet the end: the next pass finds an
        // empty word and rejects the text.
        if (comma == text.size()) break;
        at = comma + 1;
    }
    return choice;
}

std::string summaryTable(const std::vector<ProbeResult>& stations, bool withSerials) {
    // The probe column is as wide as its longest name, at least 7 ("USB-12" and "USB-1000"
    // line up too).
    int probeWidth = 7;
    for (const ProbeResult& station : stations) {
        probeWidth = std::max(probeWidth, static_cast<int>(probeName(station.probe).size()));
    }
    std::ostringstream table;
    // The heading and the results go through this one lambda, so their columns cannot drift apart.
    const auto row = [&table, withSerials, probeWidth](
                         const std::string& probe, const std::string& uid,
                         const std::string& seconds, const std::string& serial,
                         const std::string& result) {
        // The * takes its width from the argument before the text, which is why probeWidth is an
        // int. Widths are minimums: longer text is not cut but pushes the rest of its row right.
        table << formatText("%-*s %-24s %8s", probeWidth, probe.c_str(), uid.c_str(),
                            seconds.c_str());
        if (withSerials) table << formatText(" %10s", serial.c_str());
        table << "  " << result << '\n';
    };
    row("Probe", "Chip UID", "Seconds", "Serial", "Result");
    for (const ProbeResult& station : stations) {
        const ChainResult& r = station.result;
        std::string outcome = "OK";
        // Only this status names the operation and its result code; other failures show their
        // problem text, or "refused" when it is empty.
        if (r.status == kChainOperationFailed) {
            outcome = "FAILED: " + std::string(operationName(r.failed)) + ": " +
                      resultMessage(r.failedResult);
        } else if (r.status != kChainDone) {
            outcome = "FAILED: " + (r.problem.empty() ? std::string("refused") : r.problem);
        }
        row(probeName(station.probe), hexUniqueId(r.uniqueId), formatText("%.2f", r.seconds),
            r.serialNumber ? std::to_string(*r.serialNumber) : std::string("-"), outcome);
    }
    return table.str();
}

}  // namespace kelm::cli
