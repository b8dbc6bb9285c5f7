#pragma once

#include "velmot/models/TranscriptionModel.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <optional>
#include <string>
#include <string_view>

namespace velmot {

namespace platform {
    class FileSystem;
    class TaskPool;
}

// Moves the Whisper models Velmot recorded as its own out of the legacy folder
// ("Documents/huggingface", shared and possibly evicted by cloud storage) into the models home.
// Never leaves a half copy in place, never removes a source before its copy is complete and
// compared, gives up on a model after three copies across volumes, and leaves alone what is not
// whole, is evicted, shares its tokenizer or does not fit. A stop ends it where it is, with nothing
// half copied and no try counted. Nothing throws out of run(). A plain
// value: each file-system operation can be replaced (scratch homes, failing copies, small volumes).
// Synchronous; runs on the caller's thread.
struct ModelMove {
    enum class Outcome { moved, evicted, partial, shared, noRoom, failed };
    using Outcomes = std::map<std::string, Outcome>;

    static constexpr int kMostTries = 3;

    // The defaults for `home`: the file system's cloud, volume and free-space facts and a
    // recursive copy that fails when the destination exists.
    ModelMove(std::filesystem::path home, platform::FileSystem& files);

    std::filesystem::path home;
    TranscriptionModel::IsLocal isLocal;
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> sameVolume;
    std::function<std::optional<int64_t>(const std::filesystem::path&)> freeSpace;
    // Copies an item (a folder, recursively) from the first path to the second; throws. It gives up
    // soon after the stop is requested (the default throws CancellationError and leaves nothing).
    std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::stop_token)> copy;

    // Moves every eligible model; the outcome of each model attempted. Once `stop` is requested no
    // model is begun, and the one it cut short has no outcome.
    Outcomes run(std::stop_token stop = {}) const;
    // run(), then one stamped line "models in ~/Documents: <id> <outcome>, ..." when any model
    // was attempted. Every process that moves models says so this way.
    Outcomes runLogged(std::stop_token stop = {}) const;

    static std::string_view name(Outcome outcome);
    // Each regular file below `folder` by relative path, with its size (-1 when unknown). Hidden
    // files included; folders and links are not entries; a missing folder gives none.
    static std::map<std::string, int64_t> sizes(const std::filesystem::path& folder);
    // The files of sizes(), as paths below `folder`.
    static std::vector<std::filesystem::path> files(const std::filesystem::path& folder);
    // True when both volume ids can be read and are equal.
    static bool sameVolumeOf(
        const std::filesystem::path& a, const std::filesystem::path& b, const platform::FileSystem& files);
    // The tries file in a models home: ".copies-tried.json".
    static std::filesystem::path triesFile(const std::filesystem::path& modelsHome);
    // The copies tried per model id, from the tries file; a missing or unreadable file, or one
    // that is not an object of whole numbers, reads as none.
    static std::map<std::string, int64_t> tries(const std::filesystem::path& modelsHome);

    // The move begun at launch (below).
    class AtLaunch;

private:
    // Nothing when `stop` cut the move short: then nothing of it is left and no try is counted.
    std::optional<Outcome> move(const TranscriptionModel& model, const TranscriptionModel::HubFolders& from,
        const TranscriptionModel::HubFolders& to, std::stop_token stop) const;

    platform::FileSystem* files_;
};

// The move begun at launch, in the background, once. The run wiring makes one with the agent's stop
// and touches it early; the loads that touch model files wait for it. Each test can make its own.
class ModelMove::AtLaunch {
public:
    AtLaunch(ModelMove move, platform::TaskPool& pool, std::stop_token stop = {});
    ~AtLaunch(); // waits for a move in progress, which ends soon once `stop` is requested
    AtLaunch(const AtLaunch&) = delete;
    AtLaunch& operator=(const AtLaunch&) = delete;

    // Begins the move (only the first call does). Any thread.
    void touch();
    // Returns once the move has finished, beginning it when nobody has yet. Any thread.
    void wait();
    // The outcomes once the move has finished.
    std::optional<Outcomes> outcomes() const;

private:
    void finish(Outcomes outcomes);

    ModelMove move_;
    platform::TaskPool& pool_;
    std::stop_token stop_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    bool begun_ = false;
    std::optional<Outcomes> outcomes_;
    int parkedWaiters_ = 0;
};

} // namespace velmot
