#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmot {

// The installer helper, run as its own process ("VelmotInstaller") once the framework has staged a
// verified update: it waits for the application to exit, swaps the staged bundle in for the
// installed one and, when asked, starts the new one.
namespace UpdateInstaller {

// Puts the bundle at `staged` where `bundle` is, keeping the old one until the new one stands; a
// staged folder that is not a Velmot bundle is refused. The reason of a refusal or failure, after
// which `bundle` is as it was.
std::optional<std::string> swap(const std::filesystem::path& staged, const std::filesystem::path& bundle);

// `VelmotInstaller <pid> <staged bundle> <bundle> reopen|stay`: the process's exit status.
int run(const std::vector<std::string>& arguments);

} // namespace UpdateInstaller
} // namespace velmot
