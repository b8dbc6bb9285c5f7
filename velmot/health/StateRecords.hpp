#pragma once

#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/lifecycle/Uninstall.hpp"
#include "velmot/models/DownloadedModels.hpp"

#include <vector>

namespace velmot::Uninstall {

// The state files the uninstall plan cannot name from its own floor, each as its writer names
// it, in the order the settings row lists them.
inline std::vector<Record> records() { return { Heartbeat::url, DownloadedModels::url, AlertLedger::url }; }

} // namespace velmot::Uninstall
