/*
 * Sorts the speech-model folders of the catalogue into the program's own and those left to others,
 * and builds the uninstall plan from them. live() copies the downloaded-models record,
 * modelFolders() sorts by that record and by where Whisper weights now lie, and plan() receives
 * both lists as paths relative to the home folder.
 */
#include "velmot/models/UninstallModels.hpp"

#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/ProcessInfo.hpp"

#include <mutex>

namespace velmot::Uninstall {

namespace fs = std::filesystem;


std::pair<std::vector<std::string>, std::vector<std::string>> modelFolders(const fs::path& home,
    const std::set<std::string>& downloaded)
{
    // The closing slash keeps siblings out: with "/Users/a/" as prefix, "/Users/ab/x" is dropped
    // and "/Users/a/Documents/x" becomes "Documents/x".
    const auto prefix = homePath(home) + "/";
    std::vector<std::string> ours, others;
    auto add = [&](std::vector<std::string>& into, const fs::path& folder) {
        auto path = homePath(folder);
        if (path.starts_with(prefix))
            into.push_back(path.substr(prefix.size()));
    };
    for (const auto& model : ModelRegistry::shared()) {
        bool recorded = downloaded.contains(model.id);
        switch (model.engine) {
        case Engine::whisper: {
            auto legacy = model.hubFolders(ModelStore::legacyWhisper(home));
            if (!legacy)
                break;
            auto own = model.hubFolders(ModelStore::modelsHome(home));
            // `own` needs no check: hubFolders() returns nothing depending on the engine and the
            // Whisper id, not on the base, so it is set whenever `legacy` is.
            auto& into = recorded && !PrivateFile::itemExists(own->weights) ? ours : others;
            add(into, legacy->weights);
            add(into, legacy->cache);
            break;
        }
        case Engine::parakeet: {
            auto weights = model.weightsURL();
            if (!weights)
                break;
            // weightsURL() starts from the environment's home, so only its last component is used
            // and placed under the `home` passed in.
            add(recorded ? ours : others,
                ModelStore::parakeetModels(ModelStore::applicationSupport(home)) / weights->filename());
            break;
        }
        case Engine::omlx:
            break;
        }
    }
    return { ours, others };
}

Plan live(const platform::ProcessInfo& process, const std::vector<Record>& records)
{
    auto home = platform::Environment::home();
    std::set<std::string> downloaded;
    {
        // Held for the copy only; the disk checks in modelFolders() run after it is released.
        std::lock_guard lock(DownloadedModels::lock());
        downloaded = DownloadedModels::recorded(DownloadedModels::url());
    }
    auto [ours, others] = modelFolders(home, downloaded);
    return plan(home, process.uid(), ours, others, records);
}

} // namespace velmot::Uninstall
