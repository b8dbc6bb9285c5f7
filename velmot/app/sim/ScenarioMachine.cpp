// The part of Scenario that sets the simulated machine up; the reading of the file is in
// Scenario.cpp, which the commands that run without Qt use too.
#include "velmot/app/sim/Scenario.hpp"

#include "velmot/app/sim/AppPlatform.hpp"
#include "velmot/audio/FilePlayback.hpp"
#include "velmot/platform/sim/SimPreferences.hpp"

#include <nlohmann/json.hpp>

namespace velmot::platform::sim {

namespace fs = std::filesystem;
using nlohmann::json;

// Permissions go in first because the choice of what a device hears, further down, reads the
// microphone permission back from the machine. A setting the scenario leaves out is not touched,
// so the machine keeps its own. A refusal is thrown midway: what was applied before it stays
// applied.
void Scenario::apply(AppPlatform& machine) const
{
    auto& permissions = machine.permissions();
    if (permissions_.accessibility)
        permissions.setAccessibility(*permissions_.accessibility);
    if (permissions_.inputMonitoring)
        permissions.setInputMonitoring(*permissions_.inputMonitoring);
    if (permissions_.microphone)
        permissions.setMicrophone(*permissions_.microphone);

    if (fnKey_)
        machine.preferences().value(SimPreferences::kFnUsageDomain, SimPreferences::kFnUsageKey, *fnKey_);
    if (darkAppearance_)
        machine.workspace().setDarkAppearance(*darkAppearance_);

    auto& apps = machine.apps();
    // With several apps marked frontmost the last one listed wins; with none, the machine is
    // handed an empty value.
    std::optional<Pid> front;
    for (const auto& app : apps_) {
        // An app listed without a bundle id is made with none at all, not with an empty one.
        SimApp made(app.pid, app.bundleId.empty() ? std::nullopt : std::make_optional(app.bundleId), app.name);
        apps.add(std::move(made));
        apps.addWindow(app.pid, { .node = 1, .title = app.window });
        apps.focusWindow(app.pid, 1);
        apps.focusElement(app.pid, field(app.text, app.editable));
        if (app.frontmost)
            front = app.pid;
    }
    apps.frontmost(front);

    // A refusal names the file and the key that named the audio, not only the audio's path.
    auto refuseAt = [this](const std::string& where, std::string_view reason) {
        throw Refused((file_.empty() ? std::string() : shortened(file_.string(), kShownPath) + ": ") + where + ": "
            + shortened(reason, kShownReason));
    };
    auto& audio = machine.audio();
    // A file is decoded whether or not it will be heard: one that does not read is refused.
    auto hear = [&](AudioObjectId device, const fs::path& file, const std::string& where) {
        // The first call hands over the file itself, so that one that can't be decoded throws
        // here; the second puts in its place what the microphone permission lets a program hear.
        try {
            audio.setSource(device, SimAudio::AudioFile { file });
            audio.setSource(device, heard(file, permissions.microphone()));
        } catch (const std::exception& error) {
            refuseAt(where, error.what());
        }
    };
    try {
        if (!devices_.empty()) {
            std::vector<SimAudio::Device> made;
            // Ids count up from 100 in the order listed. With three devices and the second marked
            // default, the ids are 100, 101 and 102 and the default is 101; with none marked it
            // stays 100, the first.
            AudioObjectId id = 100;
            AudioObjectId defaultInput = id;
            for (const auto& device : devices_) {
                SimAudio::Device sim;
                sim.id = id++;
                sim.uid = device.uid;
                sim.name = device.name;
                sim.transport = device.transport;
                sim.inputChannels = { device.channels };
                sim.sampleRate = device.sampleRate;
                if (device.isDefault)
                    defaultInput = sim.id;
                made.push_back(std::move(sim));
            }
            // Appended after the inputs, so made[i] still belongs to devices_[i] in the loop
            // below.
            made.push_back(SimAudio::builtInOutput());
            audio.setDevices(made);
            audio.setFilePlayback(audioFilePlayback());
            audio.setDefaultInput(defaultInput);
            for (size_t i = 0; i < devices_.size(); ++i)
                if (devices_[i].audio)
                    hear(made[i].id, *devices_[i].audio, "\"audio\" of device " + quoted(devices_[i].name));
        }
        // Comes after the devices, since its file goes to whichever input is the default by then,
        // in place of one that device named itself.
        if (microphone_) {
            audio.setFilePlayback(audioFilePlayback());
            auto input = audio.defaultInput();
            // refuseAt throws, so input holds a device below.
            if (!input)
                refuseAt("\"microphone\"", "there is no input device to hear " + microphone_->string());
            hear(input.value(), *microphone_, "\"microphone\"");
        }
    } catch (const Refused&) {
        // A refusal that already names its key goes on unchanged; the handler below would put it
        // under "devices".
        throw;
    } catch (const std::exception& error) {
        refuseAt("\"devices\"", error.what());
    }
}

} // namespace velmot::platform::sim
