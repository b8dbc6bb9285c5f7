/*
 * Lists the machine's inputs by name and uid, with a star on the system default, or prints one
 * line when there are none.
 */
#include "velmot/app/DevicesCommand.hpp"

#include "velmot/audio/AudioDevices.hpp"

#include <ostream>

namespace velmot {

void DevicesCommand::run(CommandContext& context)
{
    AudioDevices devices(hardware_);
    auto inputs = devices.inputs();
    auto& out = context.out;
    // Returning here keeps the legend about the star from following an empty list.
    if (inputs.empty()) {
        out << "no input devices found\n";
        return;
    }
    auto systemDefault = devices.defaultInput();
    for (const auto& device : inputs) {
        out << (device == systemDefault ? "*" : " ") << " " << device.name << "\n";
        out << "    uid: " << device.uid << "\n";
    }
    out << "\n* = system default. Pass any name or uid to --input-device.\n";
}

} // namespace velmot
