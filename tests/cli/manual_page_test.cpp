// The manual page kelmprog(1) and kelmprog's own help describe the same program: the same
// options for the operations and for each command, and the same operations. An option added to
// the program without its entry in the page (or left in the page after it went away) fails
// here by name. Both sides are read as they are, so nothing here lists the options.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "project/file_kind.h"
#include "tests/support/run_program.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

using Names = std::set<std::string>;

// The key of the options that belong to no command: those of the operations.
const std::string kTopLevel = "kelmprog";
const std::string kManualPage = std::string(KELM_SOURCE_DIR) + "/packaging/man/kelmprog.1";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string help(const std::vector<std::string>& arguments) {
    const test::TempDir dir;  // runProgram keeps the output in files there
    const test::ProgramRun run = test::runProgram(KELMPROG_PATH, arguments, dir.path().string());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return run.out;
}

// The options of one help text: the names at the start of its option lines ("  -h,--help",
// "  --file FILE   the firmware ..."); every other line is indented further or starts with a
// word. -h and --help are left out: every command has them, and the page names them once.
Names helpOptions(const std::string& text) {
    static const std::regex optionLine(R"(^  (-[-A-Za-z0-9,]*[A-Za-z0-9]))");
    Names names;
    for (const std::string& line : linesOf(text)) {
        std::smatch match;
        if (!std::regex_search(line, match, optionLine)) continue;
        std::istringstream list(match[1].str());
        for (std::string name; std::getline(list, name, ',');) {
            if (name != "-h" && name != "--help") names.insert(name);
        }
    }
    return names;
}

// The commands under the help's "Subcommands:" heading.
std::vector<std::string> helpCommands(const std::string& text) {
    static const std::regex commandLine(R"(^  ([a-z][-a-z]*)\s)");
    std::vector<std::string> commands;
    bool inList = false;
    for (const std::string& line : linesOf(text)) {
        std::smatch match;
        if (line == "Subcommands:" || line == "SUBCOMMANDS:") {
            inList = true;
        } else if (inList && std::regex_search(line, match, commandLine)) {
            commands.push_back(match[1].str());
        } else {
            inList = false;
        }
    }
    return commands;
}

// The operations of the help's OPERATION line: "  OPERATION :{blank-check,connect,...} ...".
Names helpOperations(const std::string& text) {
    static const std::regex operationLine(R"(^  OPERATION\b.*\{([^}]*)\})");
    Names names;
    for (const std::string& line : linesOf(text)) {
        std::smatch match;
        if (!std::regex_search(line, match, operationLine)) continue;
        std::istringstream list(match[1].str());
        for (std::string name; std::getline(list, name, ',');) names.insert(name);
    }
    return names;
}

// A roff line as the reader sees its words: requests, fonts, quotes and escapes taken out
// (".BI \-\-file " FILE"" becomes "--file  FILE").
std::string plainText(const std::string& roff) {
    std::string text = std::regex_replace(roff, std::regex(R"(^\.[A-Z]+\s*)"), "");
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\&|\\\||")"), "");
    return text;
}

// What the page describes: the tags of the .TP items under OPTIONS (the operations' options,
// kTopLevel) and under each "COMMAND ..." heading of COMMANDS, and those under OPERATIONS.
struct ManualPage {
    std::map<std::string, Names> options;
    Names operations;
};

ManualPage readManualPage() {
    std::ifstream file(kManualPage);
    EXPECT_TRUE(file) << "cannot read " << kManualPage;
    std::stringstream content;
    content << file.rdbuf();
    const std::vector<std::string> lines = linesOf(content.str());

    ManualPage page;
    std::string section;
    std::string command = kTopLevel;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind(".SH ", 0) == 0) {
            section = plainText(line.substr(4));
            command = kTopLevel;
        } else if (line.rfind(".SS ", 0) == 0 && section == "COMMANDS") {
            std::istringstream words(plainText(line.substr(4)));
            words >> command;
            page.options[command];  // a command may have no options of its own
        } else if (line == ".TP" && i + 1 < lines.size()) {
            std::istringstream words(plainText(lines[i + 1]));
            if (section == "OPERATIONS") {
                std::string operation;
                words >> operation;
                page.operations.insert(operation);
                continue;
            }
            if (section != "OPTIONS" && section != "COMMANDS") continue;
            for (std::string word; words >> word;) {
                if (!word.empty() && word.back() == ',') word.pop_back();
                if (word.size() > 1 && word[0] == '-' && word != "-h" && word != "--help") {
                    page.options[command].insert(word);
                }
            }
        }
    }
    return page;
}

// "a, b" for a message.
std::string listed(const Names& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// What `expected` (the program's help) has and `described` (the page) lacks, and the reverse,
// each in a message that says where to look.
void expectSameNames(const Names& expected, const Names& described, const std::string& where) {
    Names missing;
    Names extra;
    for (const std::string& name : expected) {
        if (!described.contains(name)) missing.insert(name);
    }
    for (const std::string& name : described) {
        if (!expected.contains(name)) extra.insert(name);
    }
    EXPECT_TRUE(missing.empty()) << where << ": the help lists " << listed(missing)
                                 << ", which the manual page " << kManualPage
                                 << " does not describe";
    EXPECT_TRUE(extra.empty()) << where << ": the manual page " << kManualPage << " describes "
                               << listed(extra) << ", which the help does not list";
}

TEST(ManualPage, DescribesEveryOptionOfTheHelpAndNoOther) {
    const ManualPage page = readManualPage();
    const std::string topHelp = help({"--help"});
    ASSERT_FALSE(helpOptions(topHelp).empty()) << "no option found in kelmprog --help:\n"
                                               << topHelp;
    expectSameNames(helpOptions(topHelp), page.options.count(kTopLevel)
                                              ? page.options.at(kTopLevel)
                                              : Names{},
                    "kelmprog --help (the OPTIONS section)");

    const std::vector<std::string> commands = helpCommands(topHelp);
    ASSERT_FALSE(commands.empty()) << "no command found in kelmprog --help:\n" << topHelp;
    Names commandsInPage;
    for (const auto& [name, options] : page.options) {
        if (name != kTopLevel) commandsInPage.insert(name);
    }
    expectSameNames(Names(commands.begin(), commands.end()), commandsInPage,
                    "the commands (.SS headings under COMMANDS)");
    for (const std::string& command : commands) {
        if (!page.options.contains(command)) continue;  // reported above
        expectSameNames(helpOptions(help({command, "--help"})), page.options.at(command),
                        "kelmprog " + command + " --help");
    }
}

TEST(ManualPage, DescribesEveryOperation) {
    const Names operations = helpOperations(help({"--help"}));
    ASSERT_FALSE(operations.empty()) << "no OPERATION list found in kelmprog --help";
    expectSameNames(operations, readManualPage().operations, "the operations (OPERATIONS)");
}

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << "cannot read " << path;
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The words of a page's font requests (".B", ".BR", ".RB" ...) that are extensions: ".s19".
Names boldExtensions(const std::string& roff) {
    static const std::regex request(R"(^\.[BIR]+ )");
    static const std::regex extension(R"(^\.[a-z0-9]+$)");
    Names found;
    for (const std::string& line : linesOf(roff)) {
        if (!std::regex_search(line, request)) continue;
        std::istringstream words(line.substr(line.find(' ')));
        for (std::string word; words >> word;) {
            if (std::regex_match(word, extension)) found.insert(word);
        }
    }
    return found;
}

// The list of image kinds is the one place that names the extensions the programs read; the
// shell completion offers exactly those, and both manual pages name each of them.
TEST(ImageKinds, TheCompletionAndTheManualPagesFollowTheList) {
    Names extensions;
    for (const FileExtension& row : fileExtensions()) extensions.emplace(row.extension);

    const std::string completionPath =
        std::string(KELM_SOURCE_DIR) + "/packaging/completion/kelmprog.bash";
    std::smatch match;
    const std::string completion = fileText(completionPath);
    ASSERT_TRUE(std::regex_search(completion, match, std::regex(R"(firmware='@\(([^)]*)\)')")))
        << completionPath << " has no firmware='@(...)' pattern";
    Names offered;
    std::istringstream patterns(match[1].str());
    for (std::string pattern; std::getline(patterns, pattern, '|');) offered.insert("." + pattern);
    EXPECT_EQ(offered, extensions) << completionPath << " offers " << listed(offered)
                                   << "; the image kinds are " << listed(extensions);

    for (const std::string page : {"kelmprog.1", "kelmprogrammer.1"}) {
        const std::string path = std::string(KELM_SOURCE_DIR) + "/packaging/man/" + page;
        const Names named = boldExtensions(fileText(path));
        for (const std::string& extension : extensions) {
            EXPECT_TRUE(named.contains(extension)) << path << " does not name " << extension;
        }
    }
    const std::string topHelp = help({"--help"});
    for (const std::string& extension : extensions) {
        EXPECT_NE(topHelp.find(extension), std::string::npos) << "kelmprog --help lacks " << extension;
    }
}

}  // namespace
}  // namespace kelm
