#include "cli/convert_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/document_session.h"

namespace kelm::cli {
namespace {

struct ConvertOptions {
    std::string input;
    std::string output;
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> password;
};

}  // namespace

void registerConvertCommand(CLI::App& app) {
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* command =
        app.add_subcommand("convert", "Turn a firmware file into a project file or a raw image");
    command->footer(
        "IN is opened as the desktop program opens it and saved as OUT as its Save As does:\n"
        "OUT ending in .kmf gets an encrypted project file, OUT ending in .bin the image\n"
        "bytes. Exporting a password-protected project to .bin needs --password.\n"
        "\n"
        "Examples:\n"
        "  kelmprog convert firmware.hex project.kmf\n"
        "  kelmprog convert app.bin project.kmf --address 08004000\n"
        "  kelmprog convert project.kmf image.bin --password 1234ABCD");
    command->add_option("IN", options->input, "a .bin, .hex, .kmf, S-record or ELF file")
        ->required()
        ->type_name("");
    command->add_option("OUT", options->output, "the .kmf or .bin file to write")
        ->required()
        ->type_name("");
    addHexOption(*command, "--address", options->address,
                 "where a .bin input is placed (default 08000000)");
    addHexOption(*command, "--password", options->password,
                 "the project password, for a .bin export of a protected project");
    command->callback([options] {
        DocumentSession session({options->address, options->password, MainTab::ProgramMemory});
        session.open(options->input);
        session.save(options->output);
        std::cout << "Saved " << options->output << '\n';
    });
}

}  // namespace kelm::cli
