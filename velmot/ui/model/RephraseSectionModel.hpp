#pragma once

#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/Http.hpp"
#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/LanguageModel.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/Sequences.hpp"
#include "velmot/text/AppleRephrase.hpp"
#include "velmot/text/RephraseSettings.hpp"
#include "velmot/ui/model/FocusState.hpp"
#include "velmot/ui/model/ViewModel.hpp"
#include "velmot/ui/model/ViewTasks.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmot {

namespace platform {
struct Platform;
}

namespace ui {

// The Rephrase section of the Dictation pane: reads the rephrase settings each time it comes on
// screen and writes every change into the settings file at once; the next take reads them afresh.
// Main sequence only, except the model-list fetch, which runs in the background.
class RephraseSectionModel : public ViewModel {
public:
    // Given in place of the fetch (a snapshot, a self-check): the on-device problem and the served
    // list, counted as already asked.
    struct Preset {
        std::optional<AppleRephrase::Problem> apple;
        std::vector<std::string> served;
    };
    // One entry of a picker: what it shows and the value it stores.
    struct Entry {
        std::string title;
        std::string value;
        bool operator==(const Entry&) const = default;
    };
    // A line under the model row: a plain note, or a warning in the error ink.
    struct NoteLine {
        bool warning = false;
        std::string text;
        bool operator==(const NoteLine&) const = default;
    };

    static constexpr std::string_view kApple = "apple";
    static constexpr std::string_view kOmlxPrefix = "omlx:";
    static constexpr std::array<RephraseStyle, 3> kStyles = { RephraseStyle::rephrase, RephraseStyle::email,
        RephraseStyle::shorter };

    // What the section needs of the system.
    struct Facilities {
        Facilities(platform::Platform& platform);
        Facilities(platform::LanguageModel& languageModel, platform::HttpSessionFactory& http,
            platform::Keychain& keychain, platform::TaskPool& pool, platform::RunLoop& runLoop)
            : languageModel(languageModel)
            , http(http)
            , keychain(keychain)
            , pool(pool)
            , runLoop(runLoop)
        {
        }
        platform::LanguageModel& languageModel;
        platform::HttpSessionFactory& http;
        platform::Keychain& keychain;
        platform::TaskPool& pool;
        platform::RunLoop& runLoop;
    };

    RephraseSectionModel(Facilities platform, Hotkey hotkey, std::optional<LatchKey> latch,
        std::optional<Preset> preset = std::nullopt);

    // The keys the pane shows now; the modifier picker follows them.
    void setKeys(Hotkey hotkey, std::optional<LatchKey> latch);

    // Fills the state from the settings file; `served`, `asked`, the on-device problem and the
    // failure stay.
    void load();

    bool on() const { return on_; }
    const std::map<RephraseStyle, std::string>& words() const { return words_; }
    std::string words(RephraseStyle style) const;
    const std::string& model() const { return model_; }
    double timeout() const { return timeout_; }
    const std::vector<std::string>& served() const { return served_; }
    bool asked() const { return asked_; }
    const std::optional<std::string>& failure() const { return failure_; }
    FocusState<RephraseStyle>& editing() { return editing_; }

    // The writes: the control shows the new value whatever the write does.
    void setOn(bool on);
    void setModel(std::string stored);
    void setTimeout(double seconds);
    // Typing in a field saves nothing; Return, leaving the field, or leaving the screen with the
    // field focused saves it (through `editing`).
    void setWords(RephraseStyle style, std::string text);
    void saveWords(RephraseStyle style);

    // The modifier picker: "off" and the offered modifiers; the value it shows; choosing one.
    std::vector<Entry> modifierEntries() const;
    std::string modifierShown() const;
    void setModifier(std::string stored);

    std::vector<std::string> omlxChoices() const;
    std::vector<Entry> modelEntries() const;
    // Reads omlx_host each time.
    std::vector<NoteLine> modelNote() const;

    static std::vector<double> timeouts(double current);
    static std::vector<Entry> timeoutEntries(double current);
    static std::string title(RephraseStyle style);
    static std::string description(RephraseStyle style);
    static std::string placeholder(RephraseStyle style);

protected:
    void appeared() override;
    void disappeared() override;

private:
    void write(std::string_view key, nlohmann::json value);
    void settle(const std::function<void()>& act);
    void fetch();
    void showServed(std::vector<std::string> served);
    const LatchKey* latch() const { return latch_ ? &*latch_ : nullptr; }

    Facilities platform_;
    Hotkey hotkey_;
    std::optional<LatchKey> latch_;
    bool preset_;

    bool on_ = true;
    std::map<RephraseStyle, std::string> words_;
    std::optional<std::string> storedModifier_;
    std::string model_ = std::string(kApple);
    double timeout_ = 15;
    std::vector<std::string> served_;
    bool asked_ = false;
    std::optional<AppleRephrase::Problem> appleProblem_;
    std::optional<std::string> failure_;
    FocusState<RephraseStyle> editing_;
    ViewTasks tasks_;
};

} // namespace ui

} // namespace velmot
