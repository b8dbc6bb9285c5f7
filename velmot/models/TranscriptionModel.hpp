#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

namespace platform {
    class FileSystem;
}

// Which engine runs a model. The raw value of each case is its name.
enum class Engine { whisper, parakeet, omlx };

std::string_view rawValue(Engine engine);
// Nothing for any other text.
std::optional<Engine> engineNamed(std::string_view raw);
// The domain of an engine's own errors: this program's domain and the engine's name.
std::string errorDomain(Engine engine);

// One speech model of the catalogue (or an oMLX model named by id), and how its files stand on
// this Mac. Every answer about the disk is computed from the file system at the moment of the
// call; nothing is kept between calls. Any thread.
struct TranscriptionModel {
    std::string id;
    std::string displayName;
    Engine engine = Engine::whisper;
    std::optional<std::string> whisperModelID;
    static constexpr int64_t kBytesPerMB = 1'000'000;
    int64_t sizeMB = 0; // decimal megabytes: 1 MB = kBytesPerMB bytes
    std::vector<std::string> languages;
    bool recommended = false;
    std::optional<std::string> technicalName;

    bool operator==(const TranscriptionModel&) const = default;

    // The three folders of a Whisper model under a base folder.
    struct HubFolders {
        std::filesystem::path weights;
        std::filesystem::path cache;
        std::filesystem::path tokenizer;
        bool operator==(const HubFolders&) const = default;
    };

    // What lies in a model's folders: logical bytes of regular files, whether a download is in
    // transit (a ".partial" or ".incomplete" file) and whether a file is only in cloud storage.
    struct Arrival {
        int64_t bytes = 0;
        bool inFlight = false;
        bool evicted = false;
        bool operator==(const Arrival&) const = default;
    };

    using IsLocal = std::function<bool(const std::filesystem::path&)>;

    // Whisper models with an engine name only.
    std::optional<HubFolders> hubFolders(const std::filesystem::path& base) const;
    // The Whisper variant without "openai_" and without a "-v" + eight digits date suffix.
    std::optional<std::string> tokenizerName() const;
    // Where the model's weights live for the user of the moment; nothing for oMLX models.
    std::optional<std::filesystem::path> weightsURL() const;
    // Something (folder or file) is at the weights folder.
    bool isDownloaded() const;

    // Walks the folders recursively (hidden files included, links not followed). A folder that
    // cannot be listed adds nothing; an entry that cannot be read is skipped.
    static Arrival arriving(std::span<const std::filesystem::path> folders, const IsLocal& isLocal);
    // False when the file cannot be stat'ed, is dataless, or cloud storage says not downloaded.
    static bool isLocal(const std::filesystem::path& file, const platform::FileSystem& files);

    // Present, nothing in transit or evicted, and at least 90 % of the size on disk.
    bool isWhole(const platform::FileSystem& files) const;
    // The same rule for a size and what has arrived of it: nothing in transit or evicted, and at
    // least 90 % of sizeMB (millions of bytes) there.
    static bool isWhole(int64_t sizeMB, const Arrival& arrival);
    // How far a download has come (at most 0.99 while one is in transit); nothing when the model
    // has no size, nothing has arrived, or it is on disk with nothing downloading.
    std::optional<double> downloadedFraction(const platform::FileSystem& files) const;
    // The same rule for a size and what has arrived of it.
    static std::optional<double> downloadedFraction(int64_t sizeMB, const Arrival& arrival);
    // Deletes the weights folder (the cache and tokenizer folders stay) and takes the model out
    // of the downloaded-models record. Nothing happens when the model is not on disk. Throws the
    // deletion error, then nothing else has changed.
    void removeWeights() const;

private:
    // The folders that fill during a download.
    std::vector<std::filesystem::path> downloadFolders() const;
};

// Where model files live, each folder named once.
namespace ModelStore {
    // home + "Library/Application Support".
    std::filesystem::path applicationSupport(const std::filesystem::path& home);
    // home + "Library/Application Support/Velmot/Models": Velmot's own models home.
    std::filesystem::path modelsHome(const std::filesystem::path& home);
    // home + "Documents/huggingface": where earlier versions let the Whisper engine download.
    std::filesystem::path legacyWhisper(const std::filesystem::path& home);
    // The Whisper repository folder below a download base: base + "models/<owner>/<name>".
    std::filesystem::path whisperRepository(const std::filesystem::path& base);
    // The Parakeet engine's shared models folder below an Application Support folder.
    std::filesystem::path parakeetModels(const std::filesystem::path& support);
    // Makes the models home (with its parents) and excludes it from backups; throws the failure.
    std::filesystem::path prepare(const std::filesystem::path& home, platform::FileSystem& files);
}

} // namespace velmot
