#pragma once

#include "velmot/models/Transcriber.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/platform/SpeechEngines.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

namespace platform {
    class Clock;
}

// The Transcriber of the Parakeet models. Its first warm-up finds the model's files in the
// engine's folder, or copies them from the sibling application, or has the engine download them
// when the disk can hold them; the fetches of every Parakeet engine in the process run one after
// another. Each transcription has a decoder state of its own, so overlapping ones never share.
//
// The copy from the sibling application Quarvelin is taken instead of a download when Quarvelin recorded that copy in its
// import record, at the exact revision Velmot was tested with, every recorded file still there at
// its recorded size. The copy is read under a shared lock on Quarvelin's models folder and lands
// in the engine's models folder in one rename; Quarvelin's folder is never written to. Nothing
// here throws: a copy that is refused or fails is logged (refusals only) and answers false.
class ParakeetTranscriber final : public OnDeviceTranscriber {
public:
    // Fewer samples than this are refused before anything loads: 0.3 s at 16 kHz.
    static constexpr size_t kMinimumSamples = 4800;
    static constexpr int kDecoderLayers = 2;

    ParakeetTranscriber(TranscriptionModel model, TranscriberEngines engines);
    std::string transcribe(std::span<const float> samples, std::stop_token stop = {}) override;

    // "-v2" ids are version v2, every other Parakeet id v3.
    static platform::ParakeetVersion version(std::string_view modelID);
    // Throws the too-short error for fewer than kMinimumSamples.
    static void validateSampleCount(size_t count);
    // Runs `fetch` after every fetch begun before it in this process has finished, whatever
    // became of those. Blocks the calling thread.
    static std::shared_ptr<const platform::ParakeetModels> oneAtATime(
        const std::function<std::shared_ptr<const platform::ParakeetModels>()>& fetch);

    // Quarvelin's import record, as Velmot reads it (other keys are ignored).
    struct Receipt {
        struct File {
            std::string path; // relative to the model folder, "/"-separated
            int64_t size = 0;
        };
        std::optional<std::string> revision; // nothing: imported unpinned
        std::vector<File> files;
    };

    static constexpr std::string_view kReceiptName = "quarvelin-import.json";
    static constexpr std::string_view kCopyPrefix = ".velmot-copy-";

    // home + "Library/Application Support/Quarvelin/Models", for the home of the moment.
    static std::filesystem::path quarvelinModels();
    // The revision of a version's model repository Velmot was tested with.
    static std::optional<std::string_view> pinnedRevision(platform::ParakeetVersion version);
    // Nothing unless the bytes are a JSON object with a non-empty "files" array of {path, size}
    // and a "revision" that is text, null or absent.
    static std::optional<Receipt> decodeReceipt(std::string_view bytes);

    // Copies the version's model folder from `root` to `target` (the engine's folder for the
    // version), waiting at most `seconds` for Quarvelin's lock, measured on `clock`, and only until
    // `stop` is requested (then false, and nothing said). True when `target` then holds
    // everything the engine loads. Blocks the calling thread.
    static bool copy(platform::ParakeetVersion version, const std::filesystem::path& target,
        const std::filesystem::path& root, double seconds, const platform::ParakeetEngine& engine,
        const platform::Clock& clock, std::stop_token stop = {});
    // Why the model folder may not be copied, or nothing when it may.
    static std::optional<std::string> refusal(platform::ParakeetVersion version, const std::filesystem::path& folder,
        const platform::ParakeetEngine& engine);
    // Whether `root` holds a copy of the model that copy() would take. A look: no lock.
    static bool quarvelinHas(
        const TranscriptionModel& model, const std::filesystem::path& root, const platform::ParakeetEngine& engine);
    // Removes abandoned temporary copy folders next to `target` (not links, not plain files).
    static void sweepCopies(const std::filesystem::path& target, const platform::Clock& clock);
    // Whether a copy folder named `name` after its prefix belongs to no copy in progress: an
    // older-style one (a UUID alone) changed more than ten minutes ago, or one whose process
    // (pid + "-" + UUID) no longer exists.
    static bool abandoned(std::string_view name, std::optional<std::chrono::system_clock::time_point> modified,
        const platform::Clock& clock);

protected:
    bool loadedLocked() const override { return manager_ != nullptr; }
    void load() override;

private:
    std::shared_ptr<const platform::ParakeetModels> fetch(platform::ParakeetVersion version, bool offline);
    std::shared_ptr<const platform::ParakeetModels> fetchOnce(platform::ParakeetVersion version, bool offline);

    std::string modelID_;
    TranscriptionModel model_;
    std::shared_ptr<platform::ParakeetRecognizer> manager_;
    std::shared_ptr<const platform::ParakeetModels> models_;
};

} // namespace velmot
