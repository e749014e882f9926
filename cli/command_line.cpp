/*
 * Gives the command-line parser its help, version and error texts, runs it on the arguments and
 * turns the outcome into an exit status. prepareApp goes before runCommandLine, which rewrites the
 * arguments, parses them and checks the standard output last. Options made with addHexOption
 * convert their values during that parse, so a bad value takes the same error path as an unknown
 * option.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "cli/option_groups.h"
#include "common/hex_text.h"
#include "common/version.h"
#include "project/file_kind.h"

namespace kelm::cli {

namespace {

// The width of the help's own paragraphs.
constexpr std::size_t kHelpWidth = 90;

// "Firmware files are raw binaries placed at an address (.bin), Intel HEX files (.hex), …",
// from the list of image kinds.
std::string firmwareKindsSentence() {
    std::string text = "Firmware files are ";
    const auto kinds = fileKinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // With three kinds the second follows a comma and the last follows "and": at i = 1, 2 < 3
        // holds; at i = 2, 3 < 3 does not.
        if (i > 0) text += i + 1 < kinds.size() ? ", " : " and ";
        text += std::string(kinds[i].description) + " (";
        const std::vector<std::string_view> extensions = extensionsOf(kinds[i].kind);
        for (std::size_t j = 0; j < extensions.size(); ++j) {
            if (j > 0) text += ", ";
            text += extensions[j];
        }
        text += ")";
    }
    return text + ".";
}

// The first space from `at` on that stands outside parentheses; the text's size when none.
std::size_t breakAfter(const std::string& text, std::size_t at) {
    // Counts the open parentheses. In "(.a, .b) c" the space at index 4 is passed over at depth 1
    // and index 8 is returned. A stray closing parenthesis cannot take the count below zero.
    int depth = 0;
    for (; at < text.size(); ++at) {
        if (text[at] == '(') ++depth;
        if (text[at] == ')' && depth > 0) --depth;
        if (text[at] == ' ' && depth == 0) return at;
    }
    return text.size();
}

// The text broken into lines of at most `width` characters, between words; a list in
// parentheses stays on one line.
std::string wrapped(const std::string& text, std::size_t width) {
    std::string lines;
    std::size_t lineLength = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = breakAfter(text, at);
        const std::size_t wordLength = end - at;
        // The 1 is the space before the word. At width 90 a line of 85 still takes a word of 4
        // (90) but not one of 5 (91). A word longer than the width gets a line of its own, uncut.
        if (lineLength > 0 && lineLength + 1 + wordLength > width) {
            lines += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            lines += ' ';
            ++lineLength;
        }
        lines.append(text, at, wordLength);
        lineLength += wordLength;
        at = end + 1;
    }
    return lines;
}

}  // namespace

void prepareApp(CLI::App& app) {
    app.description("kelmprog programs KM64A210 microcontrollers and converts their firmware files.\n" +
                    wrapped(firmwareKindsSentence(), kHelpWidth));
    app.footer(
        "Operations run in the order given on one connection, as the program's menu commands\n"
        "do; the log is written to stdout, a progress bar to stderr when it is a terminal.\n"
        "\n"
        "Examples:\n"
        "  kelmprog --file firmware.hex download       erase, program, verify and run (probe 0)\n"
        "  kelmprog --simulate --file firmware.hex connect erase program verify\n"
        "  kelmprog list                               probes and serial ports\n"
        "  kelmprog info firmware.hex                  show the size, checksum and CRC16\n"
        "  kelmprog info app.bin --address 08004000    a raw binary placed at 0x08004000\n"
        "  kelmprog convert firmware.hex project.kmf   make a project file\n"
        "  kelmprog convert project.kmf image.bin --password 1234ABCD\n"
        "\n" +
        groupExamples() +
        "\n"
        "Exit status: 2 when the command line is not understood, a file cannot be loaded, a\n"
        "password is wrong, or output cannot be written (a file, the simulator state or the\n"
        "standard output; the reason is printed on stderr); else 1 when an operation failed\n"
        "(its message is in the log); else 0.\n"
        "Run 'kelmprog COMMAND --help' for the options of one command.");
    app.set_version_flag("--version", versionText(), "print the version and the build's revision");
    app.require_subcommand(0, 1);
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        // Starts at the command that failed and puts each parent's name in front, so the hint
        // shows the whole chain of commands to type before --help.
        std::string name = failed->get_name();
        for (const CLI::App* parent = failed->get_parent(); parent != nullptr;
             parent = parent->get_parent()) {
            name = parent->get_name() + " " + name;
        }
        return "kelmprog: " + std::string(error.what()) + " (see '" + name + " --help')\n";
    });
}

namespace {

int parseAndRun(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Requests for help or the version arrive here as exceptions too, with status zero; exit
        // prints their text. A RuntimeError carries a status chosen where it was thrown, which is
        // kept, while the library's other error codes all become kExitFailure.
        const int status = app.exit(error);
        return status == kExitSuccess
                   ? kExitSuccess
                   : (error.get_name() == "RuntimeError" ? status : kExitFailure);
    }
    // argc counts the program's name, so only a call with no arguments at all is turned away here;
    // options without a subcommand pass.
    if (app.get_subcommands().empty() && argc <= 1) {
        std::cerr << "kelmprog: no command given (see 'kelmprog --help')\n";
        return kExitFailure;
    }
    return kExitSuccess;
}

// "--simulate N" becomes "--simulate=N": --simulate alone stays a flag, so that
// "--simulate connect" still means one simulated probe and the operation connect.
std::vector<std::string> joinSimulateCount(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        const std::string& next = arguments[i + 1];
        // "--simulate 2 connect" becomes "--simulate=2 connect", while "--simulate connect" stays
        // as it is because its next argument is not all digits. The erase invalidates next, so
        // next must not be used after it.
        if (arguments[i] == "--simulate" && !next.empty() &&
            std::all_of(next.begin(), next.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            arguments[i] += "=" + next;
            arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    return arguments;
}

}  // namespace

int runCommandLine(CLI::App& app, int argc, char** argv) {
    std::vector<std::string> arguments = joinSimulateCount(argc, argv);
    // The pointers lead into the strings' own buffers, so arguments must not be changed or
    // destroyed until the parse is over.
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    const int status =
        parseAndRun(app, static_cast<int>(pointers.size()), pointers.data());
    // Output that could not be written is a failure of its own, whatever else happened.
    if (!std::cout.flush()) {
        std::cerr << "kelmprog: the output cannot be written to the standard output\n";
        return kExitFailure;
    }
    return status;
}

CLI::Option* addHexOption(CLI::App& command, const std::string& name,
                          std::optional<std::uint32_t>& target, const std::string& description) {
    // The callback runs during the parse, after this function has returned: name is therefore
    // captured by copy, and target, captured by reference, must live until then. A target whose
    // option is not given keeps its earlier value, and so does one given bad text.
    CLI::Option* option = command.add_option_function<std::string>(
        name,
        [&target, name](const std::string& text) {
            const std::optional<std::uint32_t> value = parseHex32(text);
            if (!value) {
                throw CLI::ValidationError(name, "'" + text +
                                                     "' is not a hexadecimal number of up to 8 "
                                                     "digits (for example 08000000)");
            }
            target = value;
        },
        description);
    option->type_name("HEX");
    return option;
}

// Written to the error stream, so that warnings do not mix with results on the standard output;
// the exit status is not affected.
void warnUnused(const std::string& option, const std::string& why) {
    std::cerr << "kelmprog: warning: " << option << " is not used: " << why << "\n";
}

void reportStateWait(const std::string& stateFile) {
    std::cerr << "kelmprog: waiting for another process to finish with " << stateFile << "\n";
}

}  // namespace kelm::cli
