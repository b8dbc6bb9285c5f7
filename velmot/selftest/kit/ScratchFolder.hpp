#pragma once

#include <filesystem>
#include <string_view>

namespace velmot {

// A private folder for one self-check: "<temporary folder>/<prefix><UUID>", made owner-only and
// new (never one that was already there), and removed with everything in it when the scope ends;
// a removal that fails is left alone.
class ScratchFolder {
public:
    // Throws PosixError, with a sentence naming the folder, when the temporary folder cannot be
    // used or the folder cannot be made.
    explicit ScratchFolder(std::string_view prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// "<temporary folder>/<prefix><UUID>", standardised, made by nothing here: the first writer below
// it makes it. Never throws: a temporary folder that cannot be used fails that writer.
std::filesystem::path scratchPath(std::string_view prefix);

} // namespace velmot
