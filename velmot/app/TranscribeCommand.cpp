/*
 * Turns one audio file into text, with the text on standard output and progress on standard error.
 * run settles the model first, so an unknown name fails before the host sets up a machine. Inside
 * the host it loads the samples, builds the transcriber, then warms it up, streams the live
 * preview if asked and transcribes the whole file. Threads that report on the way share one Lines
 * object, which is closed when run ends.
 */
#include "velmot/app/TranscribeCommand.hpp"

#include "velmot/audio/SampleTail.hpp"
#include "velmot/audio/AudioFileLoader.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/StreamingPreview.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/RunBlocking.hpp"
#include "velmot/platform/Shortened.hpp"
#include "velmot/text/TextCleaner.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <fmt/format.h>
#include <mutex>
#include <ostream>

namespace velmot {

namespace {

// A double, so that dividing a sample count by it keeps the fraction: 8000 samples are 0.50 s.
constexpr double kSampleRate = 16000;
constexpr size_t kPiece = 8000;
constexpr platform::Seconds kFeedInterval { 0.15 };
constexpr platform::Seconds kLastPass { 1.5 };

// Standard error as the command's threads share it: the engine's warm-up lines, the preview's
// lines and the command's own, one whole line at a time. Closed when the command ends, so a
// preview pass that finishes later writes nowhere.
class Lines {
public:
    explicit Lines(std::ostream& err)
        : err_(err)
    {
    }
    void write(std::string_view line)
    {
        std::lock_guard lock(mutex_);
        if (!closed_)
            err_ << line << '\n' << std::flush;
    }
    // Takes the same lock as write, so once this returns no line is half written and later ones
    // are dropped. The stream needs to live only until then.
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    std::mutex mutex_;
    std::ostream& err_;
    bool closed_ = false;
};

// The samples fed so far, read by the preview's loop while the feeding grows them.
struct FedBuffer {
    std::mutex lock;
    std::vector<float> samples;
};

// Streams `samples` into a live preview at 8000 samples per 0.15 s (about 3.3 times real time),
// gives the preview 1.5 s for a last pass, then stops it without waiting for a pass in flight.
void simulateLive(const std::vector<float>& samples, const std::shared_ptr<Transcriber>& transcriber,
    TranscribeCommand::System& system, const std::shared_ptr<Lines>& lines)
{
    // Shared rather than local, because a pass still in flight after cancel may read the samples
    // when this function has returned.
    auto fed = std::make_shared<FedBuffer>();
    auto say = [lines](std::string_view line) { lines->write(line); };
    StreamingPreview preview(system.mainLoop, system.clock, system.pool, say);
    preview.start(
        [fed](size_t from, size_t keep) {
            // The feeding can reallocate the vector, so the tail is taken under the same lock.
            std::lock_guard lock(fed->lock);
            return SampleTail::of(fed->samples, from, keep);
        },
        transcriber, [lines](const std::string& text) { lines->write("preview \u2192 " + text); });

    // Appends the next piece and returns where it ended, cut short at the end of the file.
    auto feed = [&](size_t from) {
        size_t to = std::min(samples.size(), from + kPiece);
        std::lock_guard lock(fed->lock);
        fed->samples.insert(fed->samples.end(), samples.begin() + static_cast<ptrdiff_t>(from),
            samples.begin() + static_cast<ptrdiff_t>(to));
        return to;
    };
    // The wait comes before the end test, so the last piece gets its interval too. For 19200
    // samples the pieces end at 8000, 16000 and 19200, with three waits of 0.15 s. An empty file
    // skips to the last pass.
    if (!samples.empty()) {
        size_t at = feed(0);
        for (;;) {
            system.clock.sleepFor(kFeedInterval, platform::ClockKind::continuous);
            if (at == samples.size())
                break;
            at = feed(at);
        }
    }
    system.clock.sleepFor(kLastPass, platform::ClockKind::continuous);
    preview.cancel();
}

} // namespace

TranscribeCommand::TranscribeCommand(Host host)
    : host_(std::move(host))
{
}

void TranscribeCommand::configure(CLI::App& app) { addOptions(app, options_); }

void TranscribeCommand::run(CommandContext& context)
{
    std::optional<TranscriptionModel> model;
    if (options_.model) {
        model = ModelRegistry::find(*options_.model);
        if (!model) {
            context.err << "unknown model: " << shortened(*options_.model) << "\n"
                        << "run `velmot models list` to see options." << std::endl;
            throw ExitCode(1);
        }
    } else {
        model = ModelRegistry::recommended();
        if (!model) {
            context.err << "no models registered" << std::endl;
            throw ExitCode(1);
        }
    }

    auto lines = std::make_shared<Lines>(context.err);
    // Closes the lines on each way out of run, an exception from the host included.
    struct CloseLines {
        std::shared_ptr<Lines> lines;
        ~CloseLines() { lines->close(); }
    } closeLines { lines };

    std::string text;
    host_([&](System& system) {
        auto samples = AudioFileLoader::load16kMono(options_.path);
        lines->write(fmt::format("loaded {:.2f}s of audio \u00b7 model: {}", samples.size() / kSampleRate, model->id));
        if (!system.scripted && model->engine != Engine::omlx)
            lines->write("the scenario scripts nothing for the on-device engines to hear (its \"engine\" has no \"hears\")");

        // A copy, so the reporting function is replaced for this transcriber alone and the
        // system's engines stay as they were.
        TranscriberEngines engines = system.engines;
        engines.say = [lines](std::string_view line) { lines->write(line); };
        auto transcriber = TranscriberFactory::make(*model, engines);

        // Warm-up, feeding and transcription run in here while the main sequence is pumped;
        // feeding outside it would hold up the preview's lines.
        text = runBlocking([&] {
            transcriber->warmUp();
            if (options_.live)
                simulateLive(samples, transcriber, system, lines);
            // Started after the warm-up and the live preview, so the time printed covers the
            // transcription, the filler removal and the vocabulary, loading included.
            platform::Seconds started = system.clock.uptime();
            std::string heard = TextCleaner::removeFillers(transcriber->transcribe(samples));
            // Corrections apply to text already rid of fillers. Without a vocabulary that text is
            // used as it is.
            if (auto vocabulary = VocabularyCorrector::load(VocabularyCorrector::resolvedURL()))
                heard = vocabulary->correct(heard);
            lines->write(fmt::format("\u2192 {:.2f}s", (system.clock.uptime() - started).count()));
            return heard;
        });
    });
    // Reached only when the host threw nothing, so a failed run leaves no text on standard output.
    context.out << text << std::endl;
}

} // namespace velmot
