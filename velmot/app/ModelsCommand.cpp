/*
 * Prints the model catalogue in aligned columns and, for a download, looks the id up and waits for
 * the given warm-up to finish. Each refusal writes one line and throws ExitCode(1).
 */
#include "velmot/app/ModelsCommand.hpp"

#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/RunBlocking.hpp"
#include "velmot/platform/Shortened.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <ostream>

namespace velmot {

namespace {

constexpr size_t kIdWidth = 26;
// The brackets count too: "[en,de]" is 7 characters and gets two blanks, while "[en,de,fr]" is 10
// and loses its closing bracket.
constexpr size_t kLanguagesWidth = 9;

// Exactly `width` characters: cut or padded with blanks. The catalogue's texts are ASCII.
std::string column(std::string text, size_t width)
{
    text.resize(width, ' ');
    return text;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : ",") + part;
    return text;
}

} // namespace

void ModelsListCommand::run(CommandContext& context)
{
    for (const auto& model : ModelRegistry::shared()) {
        // The star takes several bytes in UTF-8, so it stays outside column, which counts bytes.
        context.out << (model.recommended ? "\u2605" : " ") << ' ' << column(model.id, kIdWidth) << ' '
                    << fmt::format("{:5d} MB", model.sizeMB) << "  "
                    << column("[" + joined(model.languages) + "]", kLanguagesWidth) << "  " << model.displayName
                    << '\n';
    }
}

ModelsDownloadCommand::ModelsDownloadCommand(WarmUp warmUp)
    : warmUp_(std::move(warmUp))
{
}

void ModelsDownloadCommand::configure(CLI::App& app)
{
    app.add_option("id", id_, "Model id to download.")->required();
}

void ModelsDownloadCommand::run(CommandContext& context)
{
    auto model = ModelRegistry::find(id_);
    if (!model) {
        context.out << "unknown model: " << shortened(id_) << std::endl;
        throw ExitCode(1);
    }
    // Checked after the lookup, so an unknown id is refused as unknown even without a warm-up.
    if (!warmUp_) {
        context.err << "velmot models download: not built yet" << std::endl;
        throw ExitCode(1);
    }
    runBlocking([&] { warmUp_(*model); });
}

} // namespace velmot
