// The settings file as a person (or a broken tool) may leave it: every reader takes it without
// throwing, the config command shows it, and a write either refuses it untouched or leaves a file
// that reads back as written, every other key as it was.
#include "FuzzSupport.hpp"

#include "velmot/app/ConfigCommand.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <sstream>

using namespace velmot;
using nlohmann::json;

namespace {

const std::filesystem::path& settingsFile()
{
    static const auto file = fuzz::scratch() / "config.json";
    static const platform::ScopedEnv variable("VELMOT_CONFIG", file.string());
    return file;
}

// A value to write, made from the input: whatever the input parses to, or its text.
json valueFrom(std::string_view input)
{
    auto parsed = json::parse(input, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded())
        return parsed;
    return std::string(input.substr(0, 64));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::parts(fuzz::bytes(data, size), 2);
    const auto& file = settingsFile();
    PrivateFile::write(input[0], file);

    auto before = Config::load();
    (void)Config::stringValue("input_device");
    (void)Config::doubleValue("mic_idle");
    (void)Config::boolValue("preview");
    (void)Config::hotkey();
    (void)Config::stopPhrase();
    (void)Config::isUnreadable();
    std::ostringstream out, err;
    CommandContext context { out, err };
    ConfigCommand().run(context);

    const std::string key = "fuzz";
    json value = valueFrom(input[1]);
    try {
        Config::set(key, value);
    } catch (const Error&) {
        fuzz::check(PrivateFile::read(file) == input[0], "a refused write left the file as it was");
        return 0;
    }
    auto after = Config::load();
    fuzz::check(after.has_value(), "a written file reads");
    fuzz::check((*after)[key] == value, "the written value reads back");
    if (before) {
        for (const auto& [name, old] : before->items())
            if (name != key)
                fuzz::check(after->contains(name) && (*after)[name] == old, "every other key is kept");
        fuzz::check(after->size() == before->size() + (before->contains(key) ? 0 : 1), "no key appears");
    }
    fuzz::check(Config::writtenForm(*after) == PrivateFile::read(file), "the file is in its written form");
    return 0;
}
