/*
 * Turns recorded samples into text with a Parakeet model. load() settles whether the files are on
 * disk, can be copied or must be downloaded, queues the fetch behind earlier ones through
 * oneAtATime(), loads a recognizer with the result, and publishes recognizer and models together
 * under mutex_. transcribe() refuses short input first, warms up if nothing is loaded, then takes
 * its own pointers under the lock and works without holding it.
 */
#include "velmot/models/ParakeetTranscriber.hpp"

#include "velmot/input/TextInjector.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelSpace.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/Unicode.hpp"

#include <fmt/format.h>

namespace velmot {

namespace {

// Bounds the wait for Quarvelin's lock, not the time the copying itself takes.
constexpr double kCopyWaitSeconds = 30;
constexpr double kSampleRate = 16000;

// A check of the input that carries its whole message.
class ValidationError : public Error {
public:
    using Error::Error;
};

// tail is the outcome of the newest fetch begun, null before the first. A newcomer swaps in its
// own and waits for the one it displaced, so the mutex is held for the swap alone.
struct Chain {
    std::mutex mutex;
    std::shared_ptr<PendingOutcome> tail;
};

Chain& loads()
{
    static Chain chain;
    return chain;
}

// Records the model when files that were missing at the start are there on the way out, also
// when a later step failed.
class RecordWhenArrived {
public:
    RecordWhenArrived(std::function<bool()> arrived, std::string id)
        : arrived_(std::move(arrived))
        , id_(std::move(id))
    {
    }
    ~RecordWhenArrived()
    {
        if (arrived_())
            DownloadedModels::add(id_, DownloadedModels::url());
    }
    RecordWhenArrived(const RecordWhenArrived&) = delete;
    RecordWhenArrived& operator=(const RecordWhenArrived&) = delete;

private:
    std::function<bool()> arrived_;
    std::string id_;
};

} // namespace

// modelID_ is declared before model_, so the id is copied before the model is moved from.
// Reordering those members would break this.
ParakeetTranscriber::ParakeetTranscriber(TranscriptionModel model, TranscriberEngines engines)
    : OnDeviceTranscriber(std::move(engines))
    , modelID_(model.id)
    , model_(std::move(model))
{
}

platform::ParakeetVersion ParakeetTranscriber::version(std::string_view modelID)
{
    return modelID.ends_with("-v2") ? platform::ParakeetVersion::v2 : platform::ParakeetVersion::v3;
}

void ParakeetTranscriber::validateSampleCount(size_t count)
{
    if (count >= kMinimumSamples)
        return;
    throw ValidationError(fmt::format(
        "Recording too short: Parakeet needs at least {}s of audio. Hold the key while you speak.",
        static_cast<double>(kMinimumSamples) / kSampleRate));
}

void ParakeetTranscriber::load()
{
    auto& engine = engines_.parakeet;
    say("loading " + modelID_ + "...");
    auto version = ParakeetTranscriber::version(modelID_);
    auto folder = engine.defaultModelsDirectory(version);
    bool onDisk = engine.modelsExist(folder, version);
    // Declared after the locals its lambda refers to, so it is destroyed before them on every way
    // out, exceptions included.
    RecordWhenArrived record([&] { return !onDisk && engine.modelsExist(folder, version); }, modelID_);

    bool offline = onDisk;
    if (!onDisk) {
        sweepCopies(folder, engines_.clock);
        if (copy(version, folder, quarvelinModels(), kCopyWaitSeconds, engine, engines_.clock, engines_.stop)) {
            logStamped(modelID_ + ": copied from Quarvelin' models instead of downloading");
            // A copy counts as files on disk: the fetch first tries to open it without the
            // network.
            offline = true;
        } else if (engines_.stop.stop_requested()) {
            // copy() answers false for a stop as well as for a refusal, so the two are told apart
            // here, before any download begins.
            throw CancellationError();
        } else {
            ModelSpace::requireRoom(model_, ModelSpace::freeSpace(engines_.files));
        }
    }

    auto models = oneAtATime([&] { return fetch(version, offline); });
    std::shared_ptr<platform::ParakeetRecognizer> recognizer = engine.makeRecognizer();
    recognizer->loadModels(models);
    // Last look at the stop before the result becomes visible to transcribe().
    if (engines_.stop.stop_requested())
        throw CancellationError();
    {
        std::lock_guard lock(mutex_);
        manager_ = std::move(recognizer);
        models_ = std::move(models);
    }
    markReady();
    say("\u2713 " + modelID_ + " ready");
}

std::shared_ptr<const platform::ParakeetModels> ParakeetTranscriber::fetchOnce(
    platform::ParakeetVersion version, bool offline)
{
    auto& engine = engines_.parakeet;
    // The switch is set on the engine, not passed with the call, so it is put back on success and
    // on failure. Running inside oneAtATime() keeps another fetch from changing it midway.
    engine.setOffline(offline);
    try {
        auto folder = engine.download(version, engines_.stop);
        auto models = engine.load(folder, version, engines_.stop);
        engine.setOffline(false);
        return models;
    } catch (...) {
        engine.setOffline(false);
        throw;
    }
}

std::shared_ptr<const platform::ParakeetModels> ParakeetTranscriber::fetch(platform::ParakeetVersion version, bool offline)
{
    std::exception_ptr first;
    try {
        return fetchOnce(version, offline);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        if (!offline)
            throw;
        first = std::current_exception();
    }
    // Files that are valid would fail the same way after a new download, so the first error is
    // passed on. Otherwise one online attempt follows, and its error is final.
    if (engines_.parakeet.isValid(version))
        std::rethrow_exception(first);
    logStamped(modelID_ + ": the weights on disk do not open \u2014 downloading them again");
    return fetchOnce(version, false);
}

std::shared_ptr<const platform::ParakeetModels> ParakeetTranscriber::oneAtATime(
    const std::function<std::shared_ptr<const platform::ParakeetModels>()>& fetch)
{
    auto mine = std::make_shared<PendingOutcome>();
    std::shared_ptr<PendingOutcome> previous;
    {
        std::lock_guard lock(loads().mutex);
        previous = std::exchange(loads().tail, mine);
    }
    if (previous)
        previous->wait(); // finished without an error, whatever the fetch did
    try {
        auto models = fetch();
        mine->finish();
        return models;
    } catch (...) {
        // Finished on failure too, without the error: otherwise the next fetch in the chain would
        // wait for ever.
        mine->finish();
        throw;
    }
}

std::string ParakeetTranscriber::transcribe(std::span<const float> samples, std::stop_token stop)
{
    validateSampleCount(samples.size());
    bool loaded;
    {
        std::lock_guard lock(mutex_);
        loaded = manager_ != nullptr;
    }
    if (!loaded)
        warmUp();
    std::shared_ptr<platform::ParakeetRecognizer> manager;
    std::shared_ptr<const platform::ParakeetModels> models;
    {
        // Both pointers are taken in one locked step, so they belong to the same load and stay
        // alive through the transcription.
        std::lock_guard lock(mutex_);
        manager = manager_;
        models = models_;
    }
    if (!manager || !models)
        throw TranscriberError(TranscriberError::Code::notLoaded);
    auto state = manager->decoderState(kDecoderLayers);
    auto text = manager->transcribe(samples, *state, stop);
    return unicode::toUtf8(unicode::trimmed(unicode::fromUtf8(TextInjector::typeable(text, false))));
}

} // namespace velmot
