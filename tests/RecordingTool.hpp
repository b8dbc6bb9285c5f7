#pragma once

#include "FileHelpers.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace velmot::test {

// A program of the given name in a folder of its own, to be put first on PATH: it does nothing
// but record the arguments of each call it gets, in a file beside it.
class RecordingTool {
public:
    RecordingTool(const std::filesystem::path& folder, const std::string& name)
        : folder_(folder)
        , record_(folder / (name + ".calls"))
    {
        namespace fs = std::filesystem;
        fs::create_directories(folder);
        // Each argument ends with a unit separator, each call with a record separator: an
        // argument may hold spaces, quotes or line breaks. The record file's path has no quote.
        testing::writeFile(folder / name,
            "#!/bin/sh\nprintf '%s\\037' \"$@\" >>'" + record_.string() + "'\nprintf '\\036' >>'" + record_.string() + "'\n");
        fs::permissions(folder / name, fs::perms::owner_all);
    }

    const std::filesystem::path& folder() const { return folder_; }

    // The calls made so far, each as its arguments; a call still being written is not among them.
    std::vector<std::vector<std::string>> calls() const
    {
        std::vector<std::vector<std::string>> calls;
        if (!std::filesystem::exists(record_))
            return calls;
        std::vector<std::string> args;
        std::string arg;
        for (char c : testing::contents(record_)) {
            if (c == '\037') {
                args.push_back(std::move(arg));
                arg.clear();
            } else if (c == '\036') {
                calls.push_back(std::move(args));
                args.clear();
            } else {
                arg += c;
            }
        }
        return calls;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path record_;
};

} // namespace velmot::test
