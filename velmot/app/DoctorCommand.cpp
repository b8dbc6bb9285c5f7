/*
 * Runs either the health checks or a live microphone test on a machine that the provider hands to
 * a callback, and ends with status 1 by throwing ExitCode. Both paths take the input device from
 * the command line first and then from the settings, but the report goes on with a text that
 * matches no device while the microphone test refuses it. During the test the capture writes
 * levels into a shared object that the command's thread polls to draw the meter; the verdict rests
 * on the peak read after the capture has closed.
 */
#include "velmot/app/DoctorCommand.hpp"

#include "velmot/audio/AudioCapture.hpp"
#include "velmot/audio/Resampler.hpp"
#include "velmot/audio/AudioDevices.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/platform/RunBlocking.hpp"
#include "velmot/platform/Shortened.hpp"

#include <fmt/format.h>
#include <future>
#include <mutex>
#include <ostream>

namespace velmot {

namespace {

// The meter's state, shared between the capture's processing queue and the command's thread.
class Level {
public:
    // The peak only rises, so a loud moment between two meter steps still counts for the verdict
    // although no bar showed it.
    void update(float level)
    {
        std::lock_guard guard(lock_);
        latest_ = level;
        if (level >= peak_)
            peak_ = level;
    }
    // Both values are copied under one lock, so the pair belongs to the same update.
    std::pair<float, float> read() const
    {
        std::lock_guard guard(lock_);
        return { latest_, peak_ };
    }

private:
    mutable std::mutex lock_;
    float latest_ = 0;
    float peak_ = 0;
};

} // namespace

DoctorCommand::DoctorCommand(Provide provide)
    : provide_(std::move(provide))
{
}

void DoctorCommand::configure(CLI::App& app) { addOptions(app, options_); }

std::string DoctorCommand::meterBar(float level)
{
    // The fraction is dropped: 0.25 fills 20 cells, while 0.01 comes to 0.8 and fills none.
    int cells = static_cast<int>(std::min(level, 0.5f) * 80);
    cells = std::clamp(cells, 0, 40);
    std::string bar;
    for (int i = 0; i < 40; ++i)
        bar += i < cells ? "█" : "·";
    return bar;
}

void DoctorCommand::run(CommandContext& context)
{
    provide_(context, [&](Machine& machine) {
        if (options_.mic)
            micCheck(machine, context);
        else
            report(machine, context);
    });
}

void DoctorCommand::report(Machine& machine, CommandContext& context)
{
    auto& system = machine.system;
    // The key the agent really uses: a recorded key in the settings included.
    Hotkey key = Hotkey::fn();
    // A name that Hotkey::named does not know gives fn, without a look at the stored key.
    if (options_.hotkey)
        key = Hotkey::named(*options_.hotkey).value_or(Hotkey::fn());
    else if (auto stored = Config::hotkey())
        key = *stored;

    std::optional<std::string> uid;
    auto deviceText = options_.inputDevice ? options_.inputDevice : Config::stringValue(SettingsKey::inputDevice.key);
    if (deviceText) {
        auto found = AudioDevices::find(*deviceText, AudioDevices(system.platform.audio).inputs());
        // A text that matches no present device goes to the checks as if it were a uid; without
        // any text, uid stays empty.
        uid = found ? found->uid : *deviceText;
    }

    DoctorReport doctor(system);
    auto checks = doctor.run(key, uid);
    doctor.print(checks, context.out);
    if (machine.keychain.storage() == platform::KeychainStorage::memoryOnly)
        context.out << "note: an oMLX key set now will not survive a restart. " << platform::kMemoryOnlyNotice
                    << "\n";
    context.out.flush();
    if (DoctorReport::anyFailed(checks))
        throw ExitCode(1);
}

void DoctorCommand::micCheck(Machine& machine, CommandContext& context)
{
    auto& system = machine.system;
    auto& out = context.out;
    auto& err = context.err;
    std::optional<AudioDevices::Device> device;
    auto deviceText = options_.inputDevice ? options_.inputDevice : Config::stringValue(SettingsKey::inputDevice.key);
    if (deviceText) {
        device = AudioDevices::find(*deviceText, AudioDevices(system.platform.audio).inputs());
        if (!device) {
            err << "unknown input device: " << shortened(*deviceText) << "\n";
            throw ExitCode(1);
        }
    }

    auto& permissions = system.platform.permissions;
    switch (permissions.microphone()) {
    case platform::MicAuth::notDetermined: {
        out << "macOS is about to ask for microphone access — approve the prompt to continue.\n" << std::flush;
        bool granted = runBlocking([&permissions] {
            // The callback shares ownership, so the promise outlives set_value even when the
            // waiting side has already woken and left. The request must answer exactly once: get
            // waits without a limit, and a second set_value throws.
            auto answer = std::make_shared<std::promise<bool>>();
            auto granted = answer->get_future();
            permissions.requestMicrophone([answer](bool allowed) { answer->set_value(allowed); });
            return granted.get();
        });
        if (!granted) {
            out << "✗ microphone access refused\n";
            throw ExitCode(1);
        }
        break;
    }
    case platform::MicAuth::denied:
    case platform::MicAuth::restricted:
        out << "✗ microphone access denied\n";
        out << "  → System Settings → Privacy & Security → Microphone\n";
        throw ExitCode(1);
    case platform::MicAuth::authorized:
    // An unclassified status passes like a grant; the verdict at the end shows whether sound
    // really arrived.
    case platform::MicAuth::other:
        break;
    }

    auto level = std::make_shared<Level>();
    // Its "[audio]" lines go to standard error through the log.
    AudioCapture capture(AudioCapture::Facilities(system.platform),
        {
            .debug = true,
            // Only the meter reads this audio.
            .conversion = Resampler::Quality::meter,
            .idleSeconds = 0,
            .preferredDeviceUID = device ? std::optional(device->uid) : std::nullopt,
        });
    // Set before start, so that no early level is missed. The callback holds its own reference to
    // the level.
    capture.setOnLevel([level](float value) { level->update(value); });

    auto app = system.responsibleApp();
    // When the responsible app is unknown, both this note and the later hint about its grant are
    // left out.
    bool otherApp = app && *app != "velmot";
    if (otherApp) {
        out << "note: recording as " << *app << ", not as velmot.app — macOS grants the\n";
        out << "      microphone to whoever asked. A silent result here can mean\n";
        out << "      " << *app << " lacks the grant, not that the device is muted.\n\n";
    }
    out << "listening on " << (device ? device->name : std::string("the system default")) << " for 4s — say something\n\n";
    out.flush();

    capture.start();
    // 40 steps of 0.1 s make the 4 s announced above; that text is fixed and must be changed along
    // with the constants.
    for (int step = 0; step < kMeterSteps; ++step) {
        system.sleep(platform::Seconds(kMeterStep));
        auto [latest, peak] = level->read();
        err << "\r  " << meterBar(latest) << "  peak " << fmt::format("{:.3f}", peak) << std::flush;
    }
    // The meter's line ends before the capture logs its closing lines.
    err << "\n" << std::flush;
    auto samples = capture.stop();
    capture.cancelIdleClose();
    capture.closeMic();
    err << "\n" << std::flush;

    // Read again after the stop, since levels may have come in after the last meter step.
    float peak = level->read().second;
    // Samples are counted at 16000 a second, so 64000 of them print as 4.00s.
    out << fmt::format("captured {:.2f}s, peak level {:.3f}\n", double(samples.size()) / 16000.0, peak);
    // Tested before the level: without buffers the peak may still be its initial 0, and the
    // silence message would wrongly say that buffers arrived.
    if (samples.empty()) {
        out << "✗ no audio at all — the device produced no buffers\n";
        out << "  → check Privacy & Security → Microphone, and `velmot devices`\n";
        throw ExitCode(1);
    }
    // The same judgement a take's level check makes.
    const auto judged = MicLevel::of(peak);
    if (judged == MicLevel::silent) {
        out << "✗ silence — buffers arrived but carried no signal\n";
        if (otherApp) {
            out << "  → most likely " << *app << " has no microphone grant: System Settings →\n";
            out << "    Privacy & Security → Microphone. This says nothing about velmot.app,\n";
            out << "    which holds its own and is what the background agent records with.\n";
        }
        out << "  → is the input muted, or is this the wrong device? `velmot devices`\n";
        throw ExitCode(1);
    }
    // Marked with an exclamation mark instead of a cross, yet still status 1, so a script sees
    // success only for a usable level.
    if (judged == MicLevel::tooQuiet) {
        out << "! very quiet — if you were speaking normally, this is too low to transcribe\n";
        out << "  → System Settings → Sound → Input: raise the input volume for this device\n";
        out << "  → or try a closer microphone: `velmot devices`\n";
        throw ExitCode(1);
    }
    out << "✓ the microphone is working\n";
}

} // namespace velmot
