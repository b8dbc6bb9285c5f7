#pragma once

#include "velmot/platform/Command.hpp"

#include <functional>
#include <string>

namespace velmot {

struct TranscriptionModel;

// `velmot models list`: the built-in catalogue, one line per model in table order, the
// recommended one starred. Reads nothing from disk.
class ModelsListCommand : public Command {
public:
    void run(CommandContext& context) override;
};

// `velmot models download <id>`: makes sure a model is on this Mac and loads, by warming up a
// fresh engine for it. An unknown id is refused with status 1; the settings are not changed.
class ModelsDownloadCommand : public Command {
public:
    // Warms up a fresh engine for the model and returns when it is ready; throws what stopped it.
    using WarmUp = std::function<void(const TranscriptionModel&)>;

    // Without a warm-up, a known id is reported as not built yet.
    explicit ModelsDownloadCommand(WarmUp warmUp = {});
    void configure(CLI::App& app) override;
    void run(CommandContext& context) override;

private:
    WarmUp warmUp_;
    std::string id_;
};

} // namespace velmot
