/*
 * Adds a subcommand that turns one firmware file into another through a DocumentSession. The
 * parser fills a shared options struct, and the callback reads it when the command runs. The
 * callback refuses a password it cannot use, opens the input, checks that some of the data lies in
 * the flash, and only then saves. Each refusal throws CommandFailed before the save, so the output
 * has not been touched by then.
 */
#include "cli/convert_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/document_session.h"
#include "engine/flash_window.h"
#include "project/file_kind.h"
#include "project/project_record.h"

namespace kelm::cli {
namespace {

struct ConvertOptions {
    std::string input;
    std::string output;
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> password;
};

// Whether the image holds data but none of it in the flash (a HEX file's data all above it
// leave an image size of 0): a project or .bin of it would hold nothing a chip can take.
bool noDataInsideTheFlash(const std::uint8_t* record) {
    // An image with no data at all gives false, so it is not refused here. The intersection test
    // catches an image whose size is not 0 but whose range still misses the flash entirely.
    const AddressRange image = imageRange(record);
    return !image.empty() && (ConstRecordView(record).get(field::imageSize) == 0 ||
                              image.intersection(flashRange(record)).empty());
}

}  // namespace

void registerConvertCommand(CLI::App& app) {
    // The callback runs after this function has returned, and the parser writes into these fields
    // by reference. The copy of the pointer held by the callback keeps them alive until then.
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
        // Tested before the input is opened, because only the output's kind matters. With a .bin
        // output the password goes on to the session as an answer instead.
        if (options->password && fileKindOf(options->output) == FileKind::Kmf) {
            std::cerr << "kelmprog: --password opens a protected project for a .bin export; it "
                         "does not set the password of a .kmf file (the desktop program's "
                         "configuration does)\n";
            throw CommandFailed(kExitFailure);
        }
        DocumentSession session({options->address, options->password, MainTab::ProgramMemory});
        session.open(options->input);
        // The range comes from the loaded record, so this has to follow the open. It has to
        // precede the save, or a useless file would be written before the refusal.
        if (noDataInsideTheFlash(session.doc().projectBuffer())) {
            std::cerr << "kelmprog: " << options->input << ": "
                      << imageOutsideFlashProblem(session.doc().projectBuffer()) << '\n';
            throw CommandFailed(kExitFailure);
        }
        session.save(options->output);
        std::cout << "Saved " << options->output << '\n';
    });
}

}  // namespace kelm::cli
