#pragma once

#include "velmot/platform/Clock.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/SpeechEngines.hpp"

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace velmot::platform::sim {

// The simulated speech engines. Their files are real, in the engines' folders under the home
// folder of the moment, weight files sparse at the catalogue's sizes. Downloads grow
// ".incomplete" files at a set rate on the clock and rename them when whole; transcripts come
// from a script. Any thread.
class SimSpeech final : public ParakeetEngine, public WhisperEngine {
public:
    enum class Op { download, load, isValid, loadModels, decoderState, transcribe, create, prewarm };
    // The segments the engines hear in the samples.
    using Script = std::function<std::vector<std::string>(std::span<const float>)>;

    static constexpr int64_t kDefaultRate = 100'000'000; // bytes per second

    // What the engines know of the model catalogue: each model's id, which engine's files it is
    // and its download size, and where a Whisper model's files live under a models home. Handed
    // in by the program that knows the catalogue; without one, no catalogue model is known.
    struct WhisperFolders {
        std::filesystem::path weights;
        std::filesystem::path cache;
        std::filesystem::path tokenizer;
    };
    struct CatalogueModel {
        std::string id;
        std::optional<ParakeetVersion> parakeet;
        std::optional<std::string> whisperName;
        int64_t bytes = 0;
        // A Whisper model's folders under a models home.
        std::function<WhisperFolders(const std::filesystem::path& base)> whisperFolders;
    };
    struct Catalogue {
        std::vector<CatalogueModel> models;
        // The user's models home under a home folder.
        std::function<std::filesystem::path(const std::filesystem::path& home)> modelsHome;
    };
    // The catalogue every engine made from now on starts with (set once at start by the program
    // or a test binary).
    static void useCatalogue(Catalogue catalogue);

    // `online` answers whether the network path is up at the moment of a download.
    SimSpeech(const Clock& clock, std::function<bool()> online, const FileSystem& files);

    // What the Parakeet engine loads for a version, relative to its folder (compiled models are
    // folders).
    static const std::vector<std::string>& parakeetFiles(ParakeetVersion version);

    std::filesystem::path defaultModelsDirectory(ParakeetVersion version) const override;
    bool modelsExist(const std::filesystem::path& folder, ParakeetVersion version) const override;
    void setOffline(bool offline) override;
    std::filesystem::path download(ParakeetVersion version, std::stop_token stop = {}) override;
    std::shared_ptr<const ParakeetModels> load(
        const std::filesystem::path& folder, ParakeetVersion version, std::stop_token stop = {}) override;
    bool isValid(ParakeetVersion version) override;
    std::unique_ptr<ParakeetRecognizer> makeRecognizer() override;

    std::unique_ptr<WhisperPipeline> create(const WhisperConfig& config, std::stop_token stop = {}) override;

    // Hooks. The next transcription with sound in it hears `text` (one segment) or `segments`;
    // queued in order. A script, when set, answers every transcription instead.
    void willHear(std::string text);
    void willHear(std::vector<std::string> segments);
    void transcriber(Script script);
    void downloadRate(int64_t bytesPerSecond);
    void latency(Op op, Seconds duration);
    // The model's files on disk no longer open (a catalogue id or a Parakeet version).
    void damage(ParakeetVersion version);
    void damage(const std::string& modelID);
    // The catalogue model is whole on disk at once (Whisper models under the user's models home).
    void installModel(const std::string& modelID);
    // Faults: the next call, or every call, of `op` throws `error`.
    void failNext(Op op, std::exception_ptr error);
    void failAlways(Op op, std::exception_ptr error);

    // What happened: downloads that fetched something, loads begun (Parakeet loads, Whisper
    // creates), transcriptions asked, every setting of the offline switch.
    int downloads() const { return downloads_.load(); }
    int loads() const { return loads_.load(); }
    int transcribeCalls() const { return transcribeCalls_.load(); }
    std::vector<bool> offlineHistory() const;

    // Used by the recogniser and the pipeline.
    std::vector<std::string> hear(std::span<const float> samples, std::stop_token stop);
    void check(Op op);
    void wait(Op op, std::stop_token stop);

private:
    struct Item {
        std::filesystem::path staging; // grows while it downloads
        std::filesystem::path target; // where it lands when whole
        int64_t bytes = 0;
    };
    std::vector<Item> parakeetItems(ParakeetVersion version) const;
    std::vector<Item> whisperItems(const std::string& modelName, const std::filesystem::path& base) const;
    void fetch(std::vector<Item> items, std::stop_token stop);
    static void install(const Item& item);
    bool isDamaged(const std::string& key) const;
    std::optional<CatalogueModel> model(const std::function<bool(const CatalogueModel&)>& matches) const;

    const Clock& clock_;
    std::function<bool()> online_;
    const FileSystem& files_;
    mutable std::mutex mutex_;
    Catalogue catalogue_;
    std::deque<std::vector<std::string>> heard_;
    Script script_;
    int64_t rate_ = kDefaultRate;
    std::map<Op, Seconds> latency_;
    std::set<std::string> damaged_;
    std::map<Op, std::exception_ptr> next_;
    std::map<Op, std::exception_ptr> always_;
    std::vector<bool> offlineHistory_;
    std::atomic<bool> offline_ { false };
    std::atomic<int> downloads_ { 0 };
    std::atomic<int> loads_ { 0 };
    std::atomic<int> transcribeCalls_ { 0 };
};

} // namespace velmot::platform::sim
