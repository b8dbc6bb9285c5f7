#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmot::SelfTestScratch {

// "velmot-r9-<name>-", the prefix of a ninth-round scratch folder (see ScratchFolder).
std::string prefix(std::string_view name);

// "<temporary folder>/velmot-r9-<name>-<UUID>", made by nothing here: the first writer below it
// makes it. Whoever writes there removes it.
std::filesystem::path scratch(std::string_view name);

// Runs `body` with a scratch folder of its own and VELMOT_CONFIG on "config.json" in it (which
// nothing has written yet), then puts the variable back as it was and removes the folder, also
// when `body` throws.
void withScratchConfig(std::string_view name, const std::function<void(const std::filesystem::path&)>& body);

// Writes `text` to `file` in a plain write (not atomic), its folders made first. Throws
// PosixError when a folder or the file cannot be made or written.
void put(const std::filesystem::path& file, std::string_view text);

// The file's bytes. Throws PosixError when it cannot be read.
std::string readBack(const std::filesystem::path& file);

} // namespace velmot::SelfTestScratch
