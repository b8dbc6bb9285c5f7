/*
 * Plays both speech engines with real files and scripted transcripts. Each model becomes a list of
 * items (staging path, target path, size) that a download grows and renames, and that installModel
 * writes at once. Recognisers and pipelines refer back to the engine and draw their segments from
 * hear(). The settings sit behind one non-recursive mutex, so code here copies what it needs and
 * lets go before it sleeps or calls a method that locks again. Set latencies and faults enter
 * through wait() and check().
 */
#include "velmot/platform/sim/SimSpeech.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace velmot::platform::sim {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIncomplete = ".incomplete";
// The size given to each file that is not weights; it is taken off the catalogue total once before
// the weights share the rest.
constexpr int64_t kSmallFile = 4096;

std::string parakeetKey(ParakeetVersion version)
{
    return version == ParakeetVersion::v2 ? "parakeet:v2" : "parakeet:v3";
}

std::string whisperKey(const std::string& modelName) { return "whisper:" + modelName; }

// The engine's own failure (a model that does not open, files missing while offline).
class EngineError : public Error {
public:
    using Error::Error;
};

// Guards the default catalogue, which all engines share; an engine's own mutex_ covers only its
// copy.
std::mutex catalogueMutex;

// Hands out a reference, so callers hold catalogueMutex for as long as they use it.
SimSpeech::Catalogue& defaultCatalogue()
{
    static SimSpeech::Catalogue catalogue;
    return catalogue;
}

bool isSilent(std::span<const float> samples)
{
    // An empty span counts as silent too, since all_of is true for no elements.
    return std::all_of(samples.begin(), samples.end(), [](float sample) { return sample == 0.0f; });
}

// Keeps a reference to the engine, which must outlive it. loadModels has to succeed before
// transcribe, which throws without models.
class SimRecognizer final : public ParakeetRecognizer {
public:
    explicit SimRecognizer(SimSpeech& speech)
        : speech_(speech)
    {
    }
    void loadModels(std::shared_ptr<const ParakeetModels> models) override
    {
        // Checked before the assignment, so a failing load leaves the models loaded earlier in
        // place.
        speech_.check(SimSpeech::Op::loadModels);
        models_ = std::move(models);
    }
    std::unique_ptr<ParakeetDecoderState> decoderState(int layers) override
    {
        speech_.check(SimSpeech::Op::decoderState);
        return std::make_unique<ParakeetDecoderState>(ParakeetDecoderState { layers });
    }
    std::string transcribe(std::span<const float> samples, ParakeetDecoderState&, std::stop_token stop) override
    {
        if (!models_)
            throw EngineError("Parakeet recogniser: no models loaded");
        std::string text;
        // Joins with single spaces: "a" and "b" give "a b", and no space is added while the text
        // is still empty.
        for (const auto& segment : speech_.hear(samples, stop))
            text += (text.empty() ? "" : " ") + segment;
        return text;
    }

private:
    SimSpeech& speech_;
    std::shared_ptr<const ParakeetModels> models_;
};

// Returns the segments unjoined, unlike the recogniser, and needs the engine to outlive it in the
// same way.
class SimPipeline final : public WhisperPipeline {
public:
    explicit SimPipeline(SimSpeech& speech)
        : speech_(speech)
    {
    }
    std::vector<std::string> transcribe(std::span<const float> samples, std::stop_token stop) override
    {
        return speech_.hear(samples, stop);
    }

private:
    SimSpeech& speech_;
};

} // namespace

SimSpeech::SimSpeech(const Clock& clock, std::function<bool()> online, const FileSystem& files)
    : clock_(clock)
    , online_(std::move(online))
    , files_(files)
{
    std::lock_guard lock(catalogueMutex);
    // A copy, so a later useCatalogue changes only engines made after it.
    catalogue_ = defaultCatalogue();
}

void SimSpeech::useCatalogue(Catalogue catalogue)
{
    std::lock_guard lock(catalogueMutex);
    defaultCatalogue() = std::move(catalogue);
}

std::optional<SimSpeech::CatalogueModel> SimSpeech::model(const std::function<bool(const CatalogueModel&)>& matches) const
{
    std::lock_guard lock(mutex_);
    // The predicate runs with mutex_ held and must not call anything that locks it. The match is
    // returned by value, so it stays usable after the lock is gone.
    for (const auto& model : catalogue_.models)
        if (matches(model))
            return model;
    return std::nullopt;
}

const std::vector<std::string>& SimSpeech::parakeetFiles(ParakeetVersion version)
{
    // The multilingual model's joint network is compiled under a name of its own.
    static const std::vector<std::string> v2 = {
        "Preprocessor.mlmodelc",
        "Encoder.mlmodelc",
        "Decoder.mlmodelc",
        "JointDecision.mlmodelc",
        "parakeet_vocab.json",
    };
    static const std::vector<std::string> v3 = {
        "Preprocessor.mlmodelc",
        "Encoder.mlmodelc",
        "Decoder.mlmodelc",
        "JointDecisionv3.mlmodelc",
        "parakeet_vocab.json",
    };
    return version == ParakeetVersion::v2 ? v2 : v3;
}

fs::path SimSpeech::defaultModelsDirectory(ParakeetVersion version) const
{
    return Environment::home() / "Library/Application Support" / SpeechEngineFolders::parakeetModels
        / folderName(version);
}

bool SimSpeech::modelsExist(const fs::path& folder, ParakeetVersion version) const
{
    for (const auto& name : parakeetFiles(version)) {
        // With an error code, exists answers false instead of throwing, so an unreadable path
        // counts as missing.
        std::error_code error;
        if (!fs::exists(folder / name, error))
            return false;
    }
    return true;
}

void SimSpeech::setOffline(bool offline)
{
    offline_.store(offline);
    // The history records each call, repeats included, while the flag itself is atomic and read
    // without the lock.
    std::lock_guard lock(mutex_);
    offlineHistory_.push_back(offline);
}

std::vector<bool> SimSpeech::offlineHistory() const
{
    std::lock_guard lock(mutex_);
    return offlineHistory_;
}

// A compiled model is a folder holding its weights; everything else is one file. The weights
// share the catalogue size; the vocabulary is small.
std::vector<SimSpeech::Item> SimSpeech::parakeetItems(ParakeetVersion version) const
{
    auto folder = defaultModelsDirectory(version);
    // An entry without a Parakeet version compares unequal to every version, so Whisper models are
    // passed over.
    auto known = model([&](const CatalogueModel& entry) { return entry.parakeet == version; });
    int64_t total = known ? known->bytes : 0;
    const auto& names = parakeetFiles(version);
    int64_t compiled = std::count_if(names.begin(), names.end(), [](const auto& name) { return name.ends_with(".mlmodelc"); });
    std::vector<Item> items;
    for (const auto& name : names) {
        bool isCompiled = name.ends_with(".mlmodelc");
        auto target = isCompiled ? folder / name / "weights.bin" : folder / name;
        // With a total of 1,004,096 bytes and four compiled models, each weight file gets
        // (1,004,096 - 4,096) / 4 = 250,000. The division drops any remainder.
        items.push_back({ folder / (name + std::string(kIncomplete)), target,
            isCompiled ? (total - kSmallFile) / std::max<int64_t>(compiled, 1) : kSmallFile });
    }
    return items;
}

std::vector<SimSpeech::Item> SimSpeech::whisperItems(const std::string& modelName, const fs::path& base) const
{
    auto known = model([&](const CatalogueModel& entry) { return entry.whisperName == modelName; });
    // Folders can only come from the catalogue entry, so an unknown name throws here; the second
    // test also keeps an empty function from being called.
    if (!known || !known->whisperFolders)
        throw EngineError("Whisper: no model named " + modelName + " in the repository");
    auto folders = known->whisperFolders(base);
    int64_t total = known->bytes;
    std::vector<Item> items;
    // The weights stage in the cache folder and land in the weights folder. A total of 3,004,096
    // bytes gives each of the three 1,000,000.
    for (std::string name : { "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc", "MelSpectrogram.mlmodelc" })
        items.push_back({ folders.cache / (name + ".weights.bin" + std::string(kIncomplete)),
            folders.weights / name / "weights.bin", (total - kSmallFile) / 3 });
    items.push_back({ folders.cache / ("config.json" + std::string(kIncomplete)), folders.weights / "config.json", kSmallFile });
    items.push_back({ folders.tokenizer / ("tokenizer.json" + std::string(kIncomplete)),
        folders.tokenizer / "tokenizer.json", kSmallFile });
    return items;
}

void SimSpeech::install(const Item& item)
{
    fs::create_directories(item.target.parent_path());
    // Emptied, closed, then extended by resizing: the size is right without any data being
    // written, so large models appear at once.
    std::ofstream(item.target, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(item.target, static_cast<uintmax_t>(item.bytes));
}

void SimSpeech::fetch(std::vector<Item> items, std::stop_token stop)
{
    // Drops what is already on disk, so a retry fetches only the rest. The list is a by-value
    // copy, leaving the caller's intact.
    std::erase_if(items, [](const Item& item) {
        std::error_code error;
        return fs::exists(item.target, error);
    });
    // A complete model returns before the fault and network checks: it needs no connection and
    // uses up no queued download fault.
    if (items.empty())
        return;
    check(Op::download);
    if (!online_())
        throw UrlError(UrlError::kNotConnectedToInternet);
    int64_t missing = 0;
    for (const auto& item : items)
        missing += item.bytes;
    // Made before the free-space query, so the folder asked about exists.
    fs::create_directories(items.front().staging.parent_path());
    // The whole missing amount is compared before any byte is written; when free space is unknown
    // the download goes ahead.
    if (auto free = files_.availableForImportantUsage(items.front().staging.parent_path()); free && *free < missing)
        throw PosixError("write", ENOSPC);
    // Counts once per fetch, however many files it brings, and also when it is cancelled or cut
    // off later.
    downloads_.fetch_add(1);
    for (const auto& item : items) {
        fs::create_directories(item.staging.parent_path());
        std::ofstream(item.staging, std::ios::binary | std::ios::trunc).close();
        int64_t written = 0;
        while (written < item.bytes) {
            int64_t rate;
            {
                // Read again for every step, so a new rate takes effect in the middle of a file.
                // The floor of 1 prevents a division by zero.
                std::lock_guard lock(mutex_);
                rate = std::max<int64_t>(rate_, 1);
            }
            // Quarter-second steps, so progress reads move while a file grows.
            int64_t chunk = std::min(std::max<int64_t>(rate / 4, 1), item.bytes - written);
            // Sleeps as long as the chunk takes: at 100,000,000 bytes per second a chunk is
            // 25,000,000 bytes and takes 0.25 s. A shorter last chunk takes proportionally less.
            if (!clock_.sleepFor(Seconds(static_cast<double>(chunk) / static_cast<double>(rate)), ClockKind::uptime, stop))
                throw CancellationError();
            // Asked after each sleep, so a connection lost mid-file is noticed. The staging file
            // stays behind, and the next fetch truncates it and starts that file over.
            if (!online_())
                throw UrlError(UrlError::kNetworkConnectionLost);
            written += chunk;
            fs::resize_file(item.staging, static_cast<uintmax_t>(written));
        }
        fs::create_directories(item.target.parent_path());
        // The target name appears only once the file is whole, which is what lets the existence
        // test above skip finished files.
        fs::rename(item.staging, item.target);
    }
}

fs::path SimSpeech::download(ParakeetVersion version, std::stop_token stop)
{
    auto folder = defaultModelsDirectory(version);
    auto items = parakeetItems(version);
    // Files that do not open are fetched again while online; offline they stay as they are.
    if (!offline_.load() && online_() && isDamaged(parakeetKey(version))) {
        // Removing the targets makes fetch see them as missing.
        for (const auto& item : items)
            fs::remove(item.target);
        // The mark goes before the fetch, so if that fails the model is missing rather than
        // damaged.
        std::lock_guard lock(mutex_);
        damaged_.erase(parakeetKey(version));
    }
    // The offline switch refuses missing files even when the network is up.
    if (offline_.load() && !modelsExist(folder, version))
        throw UrlError(UrlError::kNotConnectedToInternet);
    fetch(std::move(items), stop);
    return folder;
}

std::shared_ptr<const ParakeetModels> SimSpeech::load(const fs::path& folder, ParakeetVersion version, std::stop_token stop)
{
    // Counted first, so cancelled and failed loads are included; a fault then shows only after the
    // set latency.
    loads_.fetch_add(1);
    wait(Op::load, stop);
    check(Op::load);
    if (!modelsExist(folder, version))
        throw EngineError("Parakeet: model files missing in " + folder.string());
    if (isDamaged(parakeetKey(version)))
        throw EngineError("Parakeet: the model files do not open");
    return std::make_shared<ParakeetModels>(ParakeetModels { version, folder });
}

bool SimSpeech::isValid(ParakeetVersion version)
{
    // A fault is thrown, not reported as an invalid model.
    check(Op::isValid);
    return !isDamaged(parakeetKey(version)) && modelsExist(defaultModelsDirectory(version), version);
}

std::unique_ptr<ParakeetRecognizer> SimSpeech::makeRecognizer() { return std::make_unique<SimRecognizer>(*this); }

// Runs up to three stages, download, load and prewarm, each chosen by its flag in the config. A
// failure in one skips those after it, and no pipeline is returned.
std::unique_ptr<WhisperPipeline> SimSpeech::create(const WhisperConfig& config, std::stop_token stop)
{
    loads_.fetch_add(1);
    check(Op::create);
    // Resolved before the flags are looked at, so an unknown model name throws even when no stage
    // is asked for.
    auto items = whisperItems(config.modelName, config.downloadBase);
    if (config.download) {
        if (online_() && isDamaged(whisperKey(config.modelName))) {
            for (const auto& item : items)
                fs::remove(item.target);
            std::lock_guard lock(mutex_);
            damaged_.erase(whisperKey(config.modelName));
        }
        fetch(items, stop);
    }
    if (config.load) {
        // Shares Op::load with Parakeet, so a fault queued for the next load hits whichever engine
        // gets there first.
        wait(Op::load, stop);
        check(Op::load);
        for (const auto& item : items)
            if (!fs::exists(item.target))
                throw EngineError("Whisper: model files missing for " + config.modelName);
        if (isDamaged(whisperKey(config.modelName)))
            throw EngineError("Whisper: the model files do not open");
    }
    if (config.prewarm) {
        wait(Op::prewarm, stop);
        check(Op::prewarm);
    }
    return std::make_unique<SimPipeline>(*this);
}

std::vector<std::string> SimSpeech::hear(std::span<const float> samples, std::stop_token stop)
{
    transcribeCalls_.fetch_add(1);
    wait(Op::transcribe, stop);
    check(Op::transcribe);
    // Silence returns before the script or the queue is touched, so a queued transcript waits for
    // the next samples with sound.
    if (isSilent(samples))
        return {};
    std::lock_guard lock(mutex_);
    // The script runs under mutex_ and must not call back into methods that lock it. While it is
    // set the queue is left as it is.
    if (script_)
        return script_(samples);
    if (heard_.empty())
        return {};
    auto segments = std::move(heard_.front());
    heard_.pop_front();
    return segments;
}

void SimSpeech::check(Op op)
{
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        // A one-time error wins over the standing one and is erased as it is taken; the standing
        // one applies again from the next call.
        if (auto it = next_.find(op); it != next_.end()) {
            error = it->second;
            next_.erase(it);
        } else if (auto always = always_.find(op); always != always_.end()) {
            error = always->second;
        }
    }
    if (error)
        std::rethrow_exception(error);
}

void SimSpeech::wait(Op op, std::stop_token stop)
{
    Seconds duration {};
    {
        // Only the lookup is locked, so other threads can use the engine during the sleep.
        std::lock_guard lock(mutex_);
        if (auto it = latency_.find(op); it != latency_.end())
            duration = it->second;
    }
    if (duration > Seconds::zero() && !clock_.sleepFor(duration, ClockKind::uptime, stop))
        throw CancellationError();
    // Catches a stop request even when no latency is set and the clock was never asked to sleep.
    if (stop.stop_requested())
        throw CancellationError();
}

void SimSpeech::willHear(std::string text) { willHear(std::vector<std::string> { std::move(text) }); }

void SimSpeech::willHear(std::vector<std::string> segments)
{
    std::lock_guard lock(mutex_);
    heard_.push_back(std::move(segments));
}

void SimSpeech::transcriber(Script script)
{
    std::lock_guard lock(mutex_);
    // An empty script hands answering back to the queue.
    script_ = std::move(script);
}

void SimSpeech::downloadRate(int64_t bytesPerSecond)
{
    std::lock_guard lock(mutex_);
    rate_ = bytesPerSecond;
}

void SimSpeech::latency(Op op, Seconds duration)
{
    std::lock_guard lock(mutex_);
    latency_[op] = duration;
}

void SimSpeech::damage(ParakeetVersion version)
{
    std::lock_guard lock(mutex_);
    // Only a mark is set: the files stay on disk and modelsExist still finds them, while load and
    // isValid consult the mark.
    damaged_.insert(parakeetKey(version));
}

void SimSpeech::damage(const std::string& modelID)
{
    auto known = model([&](const CatalogueModel& entry) { return entry.id == modelID; });
    if (!known)
        return;
    if (known->parakeet)
        return damage(*known->parakeet);
    if (known->whisperName) {
        std::lock_guard lock(mutex_);
        damaged_.insert(whisperKey(*known->whisperName));
    }
}

void SimSpeech::installModel(const std::string& modelID)
{
    auto known = model([&](const CatalogueModel& entry) { return entry.id == modelID; });
    if (!known)
        return;
    std::vector<Item> items;
    std::string key;
    if (known->parakeet) {
        items = parakeetItems(*known->parakeet);
        key = parakeetKey(*known->parakeet);
    } else if (known->whisperName) {
        std::function<fs::path(const fs::path&)> modelsHome;
        {
            std::lock_guard lock(mutex_);
            // Copied out and called after the lock is released, because whisperItems locks mutex_
            // again through model().
            modelsHome = catalogue_.modelsHome;
        }
        if (!modelsHome)
            return;
        items = whisperItems(*known->whisperName, modelsHome(Environment::home()));
        key = whisperKey(*known->whisperName);
    }
    for (const auto& item : items)
        install(item);
    std::lock_guard lock(mutex_);
    damaged_.erase(key);
}

void SimSpeech::failNext(Op op, std::exception_ptr error)
{
    std::lock_guard lock(mutex_);
    // One slot per operation: a second call before the first error is taken replaces it.
    next_[op] = std::move(error);
}

void SimSpeech::failAlways(Op op, std::exception_ptr error)
{
    std::lock_guard lock(mutex_);
    // A null error ends the standing fault, since check() throws only a non-null one.
    always_[op] = std::move(error);
}

bool SimSpeech::isDamaged(const std::string& key) const
{
    // Takes the lock itself, so callers must not hold mutex_.
    std::lock_guard lock(mutex_);
    return damaged_.contains(key);
}

} // namespace velmot::platform::sim
