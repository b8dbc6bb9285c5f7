/*
 * Holds the state of the Rephrase settings section: it loads the stored settings, offers the
 * entries to choose from, writes each choice back and explains where the text goes. A setter
 * changes the field first and then writes the setting, and the outcome of that write becomes the
 * failure line. Words differ: typing changes only memory, and saveWords stores them when the focus
 * tracker calls for it. On appearing, the settings are loaded before the served models are
 * fetched, and a preset takes the place of that fetch.
 */
#include "velmot/ui/model/RephraseSectionModel.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/ui/model/PaneWrite.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <stop_token>
#include <utility>

namespace velmot::ui {

namespace {

constexpr std::string_view kAppleTitle = "Apple Intelligence, on this Mac";
constexpr std::string_view kOmlxSuffix = " \u00B7 oMLX";
constexpr std::array<double, 5> kTimeoutPresets = { 10, 15, 20, 30, 60 };

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    // The separator depends on the text so far, so "um" and "uh" give "um, uh" with no comma in
    // front.
    for (const auto& word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

std::string modifierTitle(RephraseModifier modifier)
{
    switch (modifier) {
    case RephraseModifier::shift:
        return "\u21E7 Shift";
    case RephraseModifier::option:
        return "\u2325 Option";
    case RephraseModifier::control:
        return "\u2303 Control";
    }
    return {};
}

// An address without a host is shown whole, so the notes still name something.
std::string shownHost(const platform::Url& address) { return address.host.value_or(address.absoluteString()); }

} // namespace

RephraseSectionModel::Facilities::Facilities(platform::Platform& platform)
    : Facilities(platform.languageModel, platform.http, platform.keychain, platform.pool, platform.runLoop)
{
}

RephraseSectionModel::RephraseSectionModel(
    Facilities platform, Hotkey hotkey, std::optional<LatchKey> latch, std::optional<Preset> preset)
    : platform_(platform)
    , hotkey_(std::move(hotkey))
    , latch_(std::move(latch))
    , preset_(preset.has_value())
    , editing_([this](FocusState<RephraseStyle>::Event, const RephraseStyle& style) { saveWords(style); })
    , tasks_(platform.pool, platform.runLoop)
{
    // Marking the list as asked makes modelNote treat it as a server's answer, and preset_ keeps
    // fetch from replacing it.
    if (preset) {
        served_ = std::move(preset->served);
        appleProblem_ = std::move(preset->apple);
        asked_ = true;
    }
}

void RephraseSectionModel::setKeys(Hotkey hotkey, std::optional<LatchKey> latch)
{
    // Unchanged keys announce nothing. Changed ones must, because the modifier entries and the
    // modifier shown are both worked out from them.
    if (hotkey == hotkey_ && latch == latch_)
        return;
    hotkey_ = std::move(hotkey);
    latch_ = std::move(latch);
    changed();
}

void RephraseSectionModel::load()
{
    auto settings = RephraseSettings::fromFile();
    on_ = settings.on;
    std::map<RephraseStyle, std::string> words;
    // Goes through kStyles, not the stored map, so each style there gets an entry; one missing
    // from the settings takes its defaults and therefore shows blank.
    for (auto style : kStyles) {
        auto stored = settings.words.count(style) ? settings.words.at(style) : defaultWords(style);
        // The defaults written out show as the placeholder.
        words[style] = stored == defaultWords(style) ? "" : joined(stored);
    }
    words_ = std::move(words);
    storedModifier_ = settings.modifier;
    // Kept in stored form, prefix and id together, so it matches the values that modelEntries
    // gives its entries.
    model_ = settings.model.kind == RephraseModel::Kind::omlx ? std::string(kOmlxPrefix) + settings.model.id
                                                               : std::string(kApple);
    timeout_ = settings.timeout;
    changed();
}

std::string RephraseSectionModel::words(RephraseStyle style) const
{
    auto found = words_.find(style);
    return found == words_.end() ? std::string() : found->second;
}

void RephraseSectionModel::settle(const std::function<void()>& act)
{
    // Replaced on each write, so a success clears the message an earlier failure left. The change
    // is announced either way.
    failure_ = failureOf(act);
    changed();
}

void RephraseSectionModel::write(std::string_view key, nlohmann::json value)
{
    settle([&] { Config::set(key, std::move(value)); });
}

void RephraseSectionModel::setOn(bool on)
{
    // Set before the write and not rolled back: if the write fails, the section keeps the new
    // choice and shows the failure beside it.
    on_ = on;
    write("rephrase", on);
}

void RephraseSectionModel::setModel(std::string stored)
{
    model_ = std::move(stored);
    write("rephrase_model", model_);
}

void RephraseSectionModel::setTimeout(double seconds)
{
    timeout_ = seconds;
    write("rephrase_timeout", seconds);
}

// Touches only the map, so a half-typed list is not written at each keystroke.
void RephraseSectionModel::setWords(RephraseStyle style, std::string text) { update(words_[style], std::move(text)); }

void RephraseSectionModel::saveWords(RephraseStyle style)
{
    settle([&] { RephraseSettings::save(words(style), style); });
}

std::vector<RephraseSectionModel::Entry> RephraseSectionModel::modifierEntries() const
{
    std::vector<Entry> entries { { "Off", "off" } };
    // The choices depend on the current keys, so this list has to be asked for again after
    // setKeys; "Off" is there whatever they are.
    for (auto modifier : RephraseModifiers::options(hotkey_, latch()))
        entries.push_back({ modifierTitle(modifier), std::string(rawValue(modifier)) });
    return entries;
}

std::string RephraseSectionModel::modifierShown() const
{
    // Shows what the stored modifier resolves to with the current keys, which may be "off" while
    // storedModifier_ keeps its value. Changing the keys can therefore change what is shown
    // without a write.
    auto resolved = RephraseModifiers::resolve(storedModifier_, hotkey_, latch());
    return resolved ? std::string(rawValue(*resolved)) : "off";
}

void RephraseSectionModel::setModifier(std::string stored)
{
    storedModifier_ = stored;
    write("rephrase_modifier", std::move(stored));
}

std::vector<std::string> RephraseSectionModel::omlxChoices() const
{
    auto choices = served_;
    // With "a" and "b" served and "c" chosen, the choices are a, b, c; without the addition the
    // current choice would match no entry.
    auto chosen = RephraseModel::fromStored(model_);
    // The chosen model keeps an entry even when the server does not serve it or did not answer.
    if (chosen.kind == RephraseModel::Kind::omlx && std::find(choices.begin(), choices.end(), chosen.id) == choices.end())
        choices.push_back(chosen.id);
    return choices;
}

std::vector<RephraseSectionModel::Entry> RephraseSectionModel::modelEntries() const
{
    std::vector<Entry> entries { { std::string(kAppleTitle), std::string(kApple) } };
    for (const auto& id : omlxChoices())
        entries.push_back({ id + std::string(kOmlxSuffix), std::string(kOmlxPrefix) + id });
    return entries;
}

std::vector<RephraseSectionModel::NoteLine> RephraseSectionModel::modelNote() const
{
    auto chosen = RephraseModel::fromStored(model_);
    if (chosen.kind == RephraseModel::Kind::apple) {
        // A known problem replaces the privacy note, so the Apple model gets one line or the
        // other.
        if (appleProblem_)
            return { { true, appleProblem_->detail() } };
        return { { false, "Apple\u2019s on-device model: nothing you say leaves this Mac." } };
    }
    auto address = OMLX::currentServer();
    auto host = shownHost(address);
    std::vector<NoteLine> lines;
    // asked_ holds the warning back until there is an answer, since served_ starts out empty and
    // would make the chosen model look missing. After a failed request the list is also empty but
    // asked_ is set, so the warning appears.
    if (asked_ && std::find(served_.begin(), served_.end(), chosen.id) == served_.end())
        lines.push_back({ true, "oMLX at " + host + " isn\u2019t serving this model now, so a take you rephrase is typed as spoken." });
    if (OMLX::isLoopback(host))
        lines.push_back({ false, "The text of each take you rephrase goes to oMLX on this Mac, and stays on it." });
    else
        lines.push_back({ false, "The text of each take you rephrase is sent to " + host
                                     + ", so it leaves this Mac. Without Rephrase only audio goes there, and only when "
                                       "an oMLX speech model transcribes." });
    // Tested on the whole address, because the host alone does not tell which scheme is used.
    if (OMLX::insecureWarning(address))
        lines.push_back({ true, host + " is plain HTTP, so the text travels to it unencrypted." });
    return lines;
}

std::vector<double> RephraseSectionModel::timeouts(double current)
{
    std::vector<double> choices(kTimeoutPresets.begin(), kTimeoutPresets.end());
    // A stored value outside the presets joins them in order: 12 gives 10, 12, 15, 20, 30, 60,
    // while 15 adds nothing.
    if (std::find(choices.begin(), choices.end(), current) == choices.end()) {
        choices.push_back(current);
        std::sort(choices.begin(), choices.end());
    }
    return choices;
}

std::vector<RephraseSectionModel::Entry> RephraseSectionModel::timeoutEntries(double current)
{
    std::vector<Entry> entries;
    for (double seconds : timeouts(current))
        entries.push_back({ fmt::format("{} seconds", seconds), fmt::format("{}", seconds) });
    return entries;
}

std::string RephraseSectionModel::title(RephraseStyle style)
{
    switch (style) {
    case RephraseStyle::rephrase:
        return "Rephrase";
    case RephraseStyle::email:
        return "As email";
    case RephraseStyle::shorter:
        return "Shorter";
    }
    // Reached only by a value outside the named styles; the switch has no default.
    return {};
}

std::string RephraseSectionModel::description(RephraseStyle style)
{
    switch (style) {
    case RephraseStyle::rephrase:
        return "Removes rambling, repeats and false starts, and fixes the grammar. Keeps your meaning, tone and language.";
    case RephraseStyle::email:
        return "Lays it out as an email: greeting, paragraphs, and a sign-off only if you implied one.";
    case RephraseStyle::shorter:
        return "Condenses it, keeping every name, number and decision.";
    }
    return {};
}

// Joined the same way as the stored words in load, so a field left blank there still shows which
// words apply.
std::string RephraseSectionModel::placeholder(RephraseStyle style) { return joined(defaultWords(style)); }

void RephraseSectionModel::appeared()
{
    load();
    fetch();
}

void RephraseSectionModel::disappeared()
{
    // Cancels the fetch begun by appeared, as its answer is meant for a section on screen. The
    // focus tracker is told afterwards; its callback is saveWords.
    tasks_.cancel();
    editing_.disappeared();
}

void RephraseSectionModel::fetch()
{
    // A preset already supplied both answers, so neither the language model nor the server is
    // asked.
    if (preset_)
        return;
    appleProblem_ = AppleRephrase::problem(platform_.languageModel);
    // Announced before the request starts, so the Apple note does not wait for the server.
    changed();
    tasks_.start(
        [link = OMLX::link(platform_.http, platform_.keychain)](std::stop_token stop) {
            return OMLX::languageModels(link, std::move(stop));
        },
        [this](std::vector<std::string> served) { showServed(std::move(served)); },
        // A server that cannot be asked serves nothing.
        [this](const std::exception_ptr&) { showServed({}); });
}

void RephraseSectionModel::showServed(std::vector<std::string> served)
{
    served_ = std::move(served);
    // Set for an empty list too, which is how a failed request becomes the "isn't serving" warning
    // in modelNote.
    asked_ = true;
    changed();
}

} // namespace velmot::ui
