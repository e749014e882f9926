/*
 * One static table drives both halves of the grouped help text: the heading each option is listed
 * under, and the example command lines for the footer. Both functions walk that table from top to
 * bottom, so an option and its examples stay under the same heading and in the same order.
 * Grouping changes the CLI::App it is given and needs the options registered first, while building
 * the examples reads only the table and can happen at any time.
 */
#include "cli/option_groups.h"

#include <vector>

namespace kelm::cli {
namespace {

// One heading of --help: the options under it and command lines that show them.
struct OptionGroup {
    const char* heading;
    // Names are spelled with their dashes, as on the command line, because they are looked up in
    // the app by this text.
    std::vector<const char*> options;
    // Complete, already indented lines, the last one ending in a newline too; groupExamples() adds
    // nothing after them.
    const char* examples;
};

// Every option of kelmprog belongs to one group here; a new option gets its line in its group.
// --help shows the groups in the order of their first options, which this order follows.
const std::vector<OptionGroup>& optionGroups() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The entries point at string literals and own no text.
    static const std::vector<OptionGroup> groups = {
        {"Connection",
         {"--link", "--probe", "--clock", "--port", "--baud", "--trace"},
         "  kelmprog --probe 1 --clock 10MHz --file firmware.hex download\n"
         "  kelmprog --link isp --port /dev/ttyUSB0 --baud 57600 --file firmware.hex download\n"},
        {"Image",
         {"--file", "--address", "--password", "-o", "--yes"},
         "  kelmprog --file app.bin --address 08004000 connect erase-sectors program verify\n"
         "  kelmprog --file firmware.elf download        any kind of firmware file above\n"
         "  kelmprog connect read -o flash.bin\n"},
        {"Simulation",
         {"--simulate", "--sim-state", "--sim-fail-write", "--sim-fault", "--sim-reply-time"},
         "  kelmprog --simulate --sim-state chip.state --file firmware.hex download\n"
         "  kelmprog --simulate --sim-fault usb-lost@40 --file firmware.hex download\n"
         "  kelmprog --simulate 4 --probe all --file firmware.hex download\n"},
        {"Production",
         {"--serial", "--serial-address", "--serial-file", "--log-file", "--quiet"},
         "  kelmprog --probe all --file firmware.hex --serial 1000 --serial-address 0800FFF0 \\\n"
         "      --serial-file serial.txt --log-file line.jsonl download\n"
         "                                  every probe at once, each chip numbered and logged\n"
         "                                  (one JSON line a chip)\n"
         "  kelmprog --quiet --file project.kmf download   the exit status tells the result\n"},
        {"Production line",
         {"--line-db", "--serial-series", "--line-spool"},
         "  kelmprog --probe all --file firmware.hex --serial 1000 --serial-address 0800FFF0 \\\n"
         "      --line-db 'host=db.line dbname=line user=station' download\n"
         "                                  numbers unique across stations, every chip recorded\n"
         "  kelmprog line-db --line-db 'host=db.line dbname=line' --report --since 2026-12-01\n"},
    };
    return groups;
}

}  // namespace

void groupOptions(CLI::App& app) {
    for (const OptionGroup& group : optionGroups()) {
        // The lookup throws for an unknown name, so this must run after registration. A name
        // listed in two groups would end up under the later heading, since each call replaces the
        // group set before.
        for (const char* name : group.options) app.get_option(name)->group(group.heading);
    }
}

std::string groupExamples() {
    std::string text;
    for (const OptionGroup& group : optionGroups()) {
        // The text is empty only on the first pass, so a blank line separates groups without
        // leading the footer.
        if (!text.empty()) text += "\n";
        text += std::string(group.heading) + " examples:\n" + group.examples;
    }
    return text;
}

}  // namespace kelm::cli
