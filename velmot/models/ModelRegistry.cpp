/*
 * Turns a model id into a model, either by building one on the spot for a prefixed id or by
 * copying a row out of one constant table. find asks servedName first, so the table is searched
 * only for ids that servedName rejects. omlxID undoes servedName, and both rest on the same
 * prefix.
 */
#include "velmot/models/ModelRegistry.hpp"

namespace velmot {

namespace {

constexpr std::string_view kOmlxPrefix = "omlx:";

} // namespace

const std::vector<TranscriptionModel>& ModelRegistry::shared()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; C++ makes this initialisation thread-safe.
    static const std::vector<TranscriptionModel> table = {
        { "whisper-base.en", "Whisper Base (English)", Engine::whisper, "openai_whisper-base.en", 145, { "en" }, false,
            std::nullopt },
        { "whisper-large-v3-turbo", "Whisper Large v3 Turbo", Engine::whisper,
            "openai_whisper-large-v3-v20240930_turbo", 1620, { "multi" }, false, std::nullopt },
        { "whisper-small.en", "Whisper Small (English)", Engine::whisper, "openai_whisper-small.en", 488, { "en" },
            false, std::nullopt },
        { "parakeet-tdt-0.6b", "Parakeet Multilingual", Engine::parakeet, std::nullopt, 483, { "multi" }, true,
            "Parakeet TDT 0.6B v3 \u00B7 25 European languages" },
        { "parakeet-tdt-0.6b-v2", "Parakeet English", Engine::parakeet, std::nullopt, 464, { "en" }, false,
            "Parakeet TDT 0.6B v2" },
    };
    return table;
}

std::optional<TranscriptionModel> ModelRegistry::find(std::string_view id)
{
    // No server is asked: "omlx:foo" gives a model named "foo" with size 0, whether or not
    // anything serves it.
    if (auto served = servedName(id))
        return TranscriptionModel { std::string(id), *served, Engine::omlx, std::nullopt, 0, { "multi" }, false,
            std::nullopt };
    for (const auto& model : shared())
        if (model.id == id)
            return model;
    return std::nullopt;
}

std::string ModelRegistry::omlxID(std::string_view served) { return std::string(kOmlxPrefix) + std::string(served); }

std::optional<std::string> ModelRegistry::servedName(std::string_view id)
{
    if (!id.starts_with(kOmlxPrefix) || id.size() == kOmlxPrefix.size())
        return std::nullopt;
    return std::string(id.substr(kOmlxPrefix.size()));
}

std::optional<TranscriptionModel> ModelRegistry::recommended()
{
    // Table order decides if several rows are marked; with the present rows this yields
    // "parakeet-tdt-0.6b".
    for (const auto& model : shared())
        if (model.recommended)
            return model;
    return std::nullopt;
}

} // namespace velmot
