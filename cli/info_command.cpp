/*
 * Adds a subcommand that opens a firmware file through a DocumentSession and describes its image.
 * The callback itself prints only the start address and, where there is one, the problem of data
 * outside the flash. A failed open throws, so neither line appears for a file that did not load.
 */
#include "cli/info_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/document_session.h"
#include "common/text_format.h"
#include "engine/flash_window.h"
#include "project/project_record.h"

namespace kelm::cli {
namespace {

struct InfoOptions {
    std::string file;
    std::optional<std::uint32_t> address;
};

}  // namespace

void registerInfoCommand(CLI::App& app) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command =
        app.add_subcommand("info", "Show the size, checksum and CRC16 of a firmware file");
    command->footer(
        "FILE is opened as the desktop program opens it: the image size (whole 128-byte\n"
        "pages), its checksum and its CRC16 are printed on three lines, then the address\n"
        "the image starts at.\n"
        "\n"
        "Examples:\n"
        "  kelmprog info firmware.hex\n"
        "  kelmprog info app.bin --address 08004000\n"
        "  kelmprog info project.kmf");
    command->add_option("FILE", options->file, "a .bin, .hex, .kmf, S-record or ELF file")
        ->required()
        ->type_name("");
    addHexOption(*command, "--address", options->address,
                 "where a .bin file is placed (default 08000000)");
    command->callback([options] {
        // The password answer stays empty: this command has no option for one and exports nothing.
        DocumentSession session({options->address, std::nullopt, MainTab::ProgramMemory});
        session.open(options->file);
        // Padded to eight digits, so 0x8004000 is printed as 0x08004000.
        std::cout << formatText("Start address is 0x%08X",
                                session.doc().record().get(field::imageStart))
                  << '\n';
        // The sizes above count only what lies in the flash: say where the rest is.
        if (const std::string problem = imageOutsideFlashProblem(session.doc().projectBuffer());
            !problem.empty()) {
            std::cout << problem << '\n';
        }
    });
}

}  // namespace kelm::cli
