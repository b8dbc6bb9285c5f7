#include "velmot/app/CommandTable.hpp"

#include "velmot/app/AppEngines.hpp"
#include "velmot/app/BundleCommand.hpp"
#include "velmot/app/ConfigCommand.hpp"
#include "velmot/app/DoctorCommand.hpp"
#include "velmot/app/LastCommand.hpp"
#include "velmot/app/ModelsCommand.hpp"
#include "velmot/app/QtReach.hpp"
#include "velmot/app/Run.hpp"
#include "velmot/app/TranscribeCommand.hpp"
#include "velmot/lifecycle/InstallCommand.hpp"
#include "velmot/models/Transcriber.hpp"
#include "velmot/selftest/kit/SelfTestOptions.hpp"

namespace velmot {

namespace {

// Gives each default-constructible command a plain function that the table can store as its
// factory.
template <class T> std::unique_ptr<Command> make() { return std::make_unique<T>(); }

// A command whose code runs on Qt: Qt is loaded only when that command is named.
std::function<std::unique_ptr<Command>()> onQt(std::string_view name)
{
    // The lambda copies the view, not the characters, so the name must outlive the factory; the
    // string literals in the table do.
    return [name] { return reachQtCommand(name); };
}

// The stand-in of a command on Qt whose options `add` declares into an `Options`; run, it refuses
// with `refuse` a wrong use that the options alone tell, before the command's libraries load.
template <class Options>
std::function<std::unique_ptr<Command>()> declaring(void (*add)(CLI::App&, Options&),
    void (*refuse)(const Options&, std::ostream&) = nullptr)
{
    return [add, refuse]() -> std::unique_ptr<Command> {
        class Declared final : public Command {
        public:
            Declared(void (*add)(CLI::App&, Options&), void (*refuse)(const Options&, std::ostream&))
                : add_(add)
                , refuse_(refuse)
            {
            }
            // The options are a member because the parser writes into them after configure()
            // returns and run() reads them later.
            void configure(CLI::App& app) override { add_(app, options_); }
            void run(CommandContext& context) override
            {
                if (refuse_)
                    refuse_(options_, context.err);
            }

        private:
            void (*add_)(CLI::App&, Options&);
            void (*refuse_)(const Options&, std::ostream&);
            Options options_;
        };
        return std::make_unique<Declared>(add, refuse);
    };
}

struct NoOptions { };
void addNoOptions(CLI::App&, NoOptions&) { }

// Holds the three values that addSelfTestOptions takes separately, because `declaring` needs a
// single options type.
struct SelfTestFlags {
    std::optional<std::string> only;
    bool keychain = false;
    bool model = false;
};
void addSelfTestFlags(CLI::App& app, SelfTestFlags& o) { addSelfTestOptions(app, o.only, o.keychain, o.model); }

// The lookup is passed as a function and not called here, so creating the command looks up no
// microphone.
std::unique_ptr<Command> makeConfig() { return std::make_unique<ConfigCommand>(reachInputDeviceName); }

std::unique_ptr<Command> makeModelsDownload()
{
    // The engines are fetched and the transcriber is built inside the lambda, so creating the
    // command, for its help say, does neither; warmUp() runs only when the command calls it with a
    // model.
    return std::make_unique<ModelsDownloadCommand>(
        [](const TranscriptionModel& model) { TranscriberFactory::make(model, appEngines())->warmUp(); });
}

} // namespace

const std::vector<SubcommandInfo>& commandTable()
{
    const auto none = declaring(addNoOptions);
    static const std::vector<SubcommandInfo> table = {
        { "run", "Run the daemon (default).", false, onQt("run"), {}, declaring(Run::addOptions) },
        { "setup", "Explain first-run permissions and show who currently holds them.", false, onQt("setup"), {}, none },
        { "doctor", "Check microphone, accessibility, input monitoring, and hotkey configuration.", false,
            onQt("doctor"), {}, declaring(DoctorCommand::addOptions) },
        { "models", "Manage transcription models.", false, {},
            {
                { "list", "", false, make<ModelsListCommand> },
                { "download", "", false, makeModelsDownload },
            } },
        { "devices", "List microphone input devices.", false, onQt("devices"), {}, none },
        { "last", "Print the most recent transcript (recover one that went to the wrong window).", false,
            make<LastCommand> },
        { "config", "Show the effective settings and where each one came from.", false, makeConfig },
        { "install", "Install or remove the launch-at-login LaunchAgent.", false, onQt("install"), {},
            declaring(InstallCommand::addOptions, InstallCommand::refuseWrongUse) },
        { "bundle", "Build a signed velmot.app for distribution.", false, onQt("bundle"), {},
            declaring(BundleCommand::addOptions) },
        { "transcribe", "Transcribe an audio file through a registered model (debug).", false, onQt("transcribe"),
            {}, declaring(TranscribeCommand::addOptions) },
        { "overlay-test", "Drive the overlay with fake input and snapshot it (debug).", true, onQt("overlay-test"), {},
            none },
        { "onboarding-test", "Snapshot every screen of the welcome window (debug).", true, onQt("onboarding-test"),
            {}, none },
        { "selftest", "Check the text pipeline against known cases (debug).", true, onQt("selftest"), {},
            declaring(addSelfTestFlags) },
    };
    return table;
}

} // namespace velmot
