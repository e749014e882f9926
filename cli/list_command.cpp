/*
 * Adds a subcommand that prints the probes on the USB bus and then the serial ports. With
 * --simulate it first attaches simulated probes, so the same count and loop serve real and
 * simulated hardware. A failure to read the USB list is printed and does not stop the port list.
 */
#include "cli/list_command.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "drivers/kelm_device.h"
#include "drivers/serial/serial_port_list.h"
#include "engine/station_names.h"
#include "sim/simulated_hardware.h"

namespace kelm::cli {

void registerListCommand(CLI::App& app) {
    CLI::App* command =
        app.add_subcommand("list", "Show the attached probes and the serial ports");
    command->footer(
        "Probes are numbered from 0 as --probe counts them. Serial ports are shown with the\n"
        "COM number that --port COMn takes and with their device path, which --port also takes.\n"
        "\n"
        "Examples:\n"
        "  kelmprog list\n"
        "  kelmprog --simulate list");
    command->callback([&app] {
        // Declared outside the if so that the simulated probes stay attached while they are
        // counted and listed.
        std::optional<SimulatedHardware> hardware;
        // Looked up when the command runs, not at registration: main registers the operations
        // command, which adds --simulate, after this one.
        if (const CLI::Option* simulate = app.get_option("--simulate"); simulate->count() > 0) {
            // --simulate N attaches N probes; a bare --simulate one.
            int probes = 1;
            try {
                probes = simulate->as<int>();
            } catch (const CLI::ConversionError&) {
            }
            // Raised to at least 1 before the cast, since a negative number would become a huge
            // unsigned count; -3 attaches one probe.
            hardware.emplace(static_cast<std::size_t>(std::max(probes, 1)));
        }

        const std::int32_t probes = CKelmDevice().CountProbes(kProbeVendorId, kProbeProductId);
        std::cout << "Probes (USB 0d28:0204):\n";
        if (probes < 0) {
            std::cout << "  the USB device list cannot be read (error " << probes << ")\n";
        } else if (probes == 0) {
            std::cout << "  none\n";
        }
        // A negative count is an error code, and the loop then runs zero times.
        for (std::int32_t i = 0; i < probes; ++i) {
            std::cout << "  " << probeName(static_cast<std::uint32_t>(i))
                      << (hardware ? "  (simulated)" : "") << '\n';
        }

        const std::vector<SerialPortInfo> ports = listSerialPorts();
        std::cout << "Serial ports:\n";
        if (ports.empty()) std::cout << "  none\n";
        for (const SerialPortInfo& port : ports) {
            // setw applies only to the next item, so each column sets its own; a four-character
            // name gets five spaces after it.
            std::cout << "  " << std::left << std::setw(9) << comPortName(port.comNumber)
                      << std::setw(16) << port.devicePath << port.friendlyName << '\n';
        }
    });
}

}  // namespace kelm::cli
