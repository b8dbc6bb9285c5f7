#pragma once

#include "velmot/lifecycle/Uninstall.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmot::platform {
class ProcessInfo;
}

// The parts of the uninstall plan that read the model catalogue and the downloaded-models record.
namespace velmot::Uninstall {

// Home-relative folders of speech models: (`ours`, `others`). A recorded Whisper model still in
// the legacy folders is ours; one already in Velmot's own models folder, or not recorded, leaves
// its legacy weights and cache folders to others; a Whisper tokenizer folder is never listed. A
// Parakeet model's folder is ours when recorded. Folders outside the home folder are dropped.
// Asks the disk only whether a Whisper model's own weights folder exists. Any thread.
std::pair<std::vector<std::string>, std::vector<std::string>> modelFolders(const std::filesystem::path& home,
    const std::set<std::string>& downloaded);

// The plan for this user: the home of the moment, the record read under its lock, `records` as
// plan() takes them. Main sequence.
Plan live(const platform::ProcessInfo& process, const std::vector<Record>& records);

} // namespace velmot::Uninstall
