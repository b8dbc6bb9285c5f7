#pragma once

#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/platform/sim/SimSpeech.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unistd.h>

namespace velmot::test {

// A file of `bytes` logical bytes that takes (almost) no room: model files at full size.
inline void writeSparse(const std::filesystem::path& file, int64_t bytes)
{
    std::filesystem::create_directories(file.parent_path());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + file.string());
    int result = ::ftruncate(fd, bytes);
    ::close(fd);
    if (result != 0)
        throw std::runtime_error("cannot size " + file.string());
}

inline void writeText(const std::filesystem::path& file, std::string_view text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool present(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

constexpr int64_t kMB = 1'000'000;

// A Whisper model's three folders under `base`, with `share` of its size in the weights folder
// (a weights file and a config), a download record in the cache and a tokenizer file.
inline void writeWhisper(const std::filesystem::path& base, const TranscriptionModel& model, double share = 1.0)
{
    auto folders = *model.hubFolders(base);
    auto bytes = static_cast<int64_t>(static_cast<double>(model.sizeMB * kMB) * share);
    writeSparse(folders.weights / "AudioEncoder.mlmodelc/weights/weight.bin", bytes - 1000);
    writeSparse(folders.weights / "config.json", 1000);
    writeText(folders.cache / "config.json.metadata", "etag");
    writeText(folders.tokenizer / "tokenizer.json", "{}");
}

// A Parakeet model's folder as the engine keeps it: every file it loads, `megabytes` in all.
inline void writeParakeet(const std::filesystem::path& folder, platform::ParakeetVersion version, int64_t megabytes)
{
    const auto& files = platform::sim::SimSpeech::parakeetFiles(version);
    int64_t each = megabytes * kMB / static_cast<int64_t>(files.size());
    for (const auto& name : files) {
        if (name.ends_with(".mlmodelc"))
            writeSparse(folder / name / "weights/weight.bin", each);
        else
            writeSparse(folder / name, each);
    }
}

// Every regular file below `folder` with its size.
inline std::map<std::string, int64_t> fileSizes(const std::filesystem::path& folder)
{
    std::map<std::string, int64_t> sizes;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && !it->is_symlink())
            sizes[it->path().lexically_relative(folder).string()] = static_cast<int64_t>(it->file_size());
    return sizes;
}

// Quarvelin's copy of a model: the engine's files and the import record naming each of them at
// its size, pinned to `revision` (the tested one unless given; null when `pinned` is false).
inline void writeQuarvelinCopy(const std::filesystem::path& folder, platform::ParakeetVersion version,
    std::optional<std::string> revision = std::nullopt, bool pinned = true)
{
    const auto& files = platform::sim::SimSpeech::parakeetFiles(version);
    for (const auto& name : files) {
        if (name.ends_with(".mlmodelc")) {
            writeText(folder / name / "weights/weight.bin", name + " weights");
            writeText(folder / name / "coremldata.bin", "coreml");
        } else {
            writeText(folder / name, R"({"0":"<blank>"})");
        }
    }
    nlohmann::json record;
    record["model"] = version == platform::ParakeetVersion::v2 ? "parakeet-v2" : "parakeet-v3";
    record["importedAt"] = "2026-11-10T00:00:00Z";
    record["revision"] = pinned ? nlohmann::json(revision.value_or(
                                      std::string(*ParakeetTranscriber::pinnedRevision(version))))
                                : nlohmann::json(nullptr);
    record["files"] = nlohmann::json::array();
    for (const auto& [path, size] : fileSizes(folder))
        record["files"].push_back({ { "path", path }, { "size", size },
            { "sha256", "0000000000000000000000000000000000000000000000000000000000000000" } });
    writeText(folder / ParakeetTranscriber::kReceiptName, record.dump(2));
}

} // namespace velmot::test
