#pragma once

#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/LanguageModel.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/platform/Sequences.hpp"
#include "velmot/text/AppleRephrase.hpp"
#include "velmot/text/Rephrase.hpp"
#include "velmot/text/RephraseSettings.hpp"
#include "velmot/text/RephraseStyle.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace velmot {

// What a finished take carries to its rewrite.
struct RephraseRequest {
    RephraseSettings settings;
    bool modifierHeld = false;
    // The session prepared while the take was spoken; it belongs to this request now.
    std::optional<AppleRephrase::Warm> warm;
};

// The rephrase state of one take and the rewrite of a finished one: settings read at the key
// press, the modifier held while speaking, the on-device session warmed ahead of use, and the
// rewrite raced against its time-out, judged by the fact guard and logged in one line. The rewrite
// in progress is exposed (running()) so that Esc, an interrupted take or quitting can end it.
// Main sequence only; the engine runs on background threads and gets only values.
class Rephraser {
public:
    // The model's raw reply to a rewrite of `text`, or throws (a RephraseFallback for the failures
    // it knows). Any thread; it should stop when the token asks.
    using Engine = std::function<std::string(const std::string& text, RephraseStyle style, const RephraseModel& model,
        const std::optional<AppleRephrase::Warm>& warm, double timeout, std::stop_token stop)>;
    // The oMLX server's raw reply to the chat request that rewrites `text` in `style` with the served
    // model `model`, or throws as an engine does. Any thread; it should stop when the token asks.
    using Chat = std::function<std::string(const std::string& text, RephraseStyle style, const std::string& model,
        double timeout, std::stop_token stop)>;
    // The text to type, and why it is the take as spoken when it is.
    using Done = std::function<void(std::string text, std::optional<RephraseFallback> fallback)>;

    struct Running {
        std::shared_ptr<RephraseRace> race;
        std::string text; // the spoken text being rewritten
    };

    // What the rephraser needs of the system.
    struct Facilities {
        Facilities(platform::Platform& platform)
            : Facilities(platform.languageModel, platform.clock, platform.pool)
        {
        }
        Facilities(platform::LanguageModel& languageModel, const platform::Clock& clock, platform::TaskPool& pool)
            : languageModel(languageModel)
            , clock(clock)
            , pool(pool)
        {
        }
        platform::LanguageModel& languageModel;
        const platform::Clock& clock;
        platform::TaskPool& pool;
    };

    // `chat` serves the rewrites with an oMLX model.
    Rephraser(Facilities facilities, Chat chat);
    // A rewrite still running is ended as cancelled; its reply is dropped.
    ~Rephraser();
    Rephraser(const Rephraser&) = delete;
    Rephraser& operator=(const Rephraser&) = delete;

    // At the key press that starts a take: the settings read afresh (none while rephrasing is
    // off), the modifier free beside the push-to-talk and latch keys, nothing held, no warm
    // session. Leaves a running rewrite alone.
    void begin(const Hotkey& hotkey, const std::optional<LatchKey>& latch);
    // Every modifier change while the take records: the first time the modifier is down the take
    // is marked, logged once and the session warmed for the rephrase style.
    void flagsChanged(uint64_t flags);
    // Prepares an on-device session for `style` once, unless an oMLX model is chosen; nothing when
    // the on-device model cannot be used.
    void prewarm(RephraseStyle style);
    // The snapshot of the take being finished; none while rephrasing is off. The warm session
    // moves into it.
    std::optional<RephraseRequest> request();
    // Rewrites `text` in `style` and hands the outcome to `done` on the main sequence, after one
    // log line. Never fails: every failure arrives as a fallback with the spoken text.
    void rewrite(std::string text, RephraseStyle style, RephraseRequest request, Done done);

    const std::optional<RephraseSettings>& settings() const { return settings_; }
    std::optional<RephraseModifier> modifier() const { return modifier_; }
    bool held() const { return held_; }
    const std::optional<AppleRephrase::Warm>& warm() const { return warm_; }
    // The rewrite in progress; none between rewrites.
    const std::optional<Running>& running() const { return running_; }

    // Replaceable (the self-check puts stubs in its place).
    void setEngine(Engine engine) { engine_ = std::move(engine); }
    // oMLX models through `chat`; the on-device model with the warm session.
    static Engine defaultEngine(platform::LanguageModel& languageModel, Chat chat);

private:
    void finished(const std::shared_ptr<RephraseRace>& race, const std::string& text, RephraseStyle style,
        std::chrono::system_clock::time_point started, std::pair<std::string, std::optional<RephraseFallback>> outcome,
        const Done& done);

    Facilities system_;
    std::optional<RephraseSettings> settings_;
    std::optional<RephraseModifier> modifier_;
    bool held_ = false;
    std::optional<AppleRephrase::Warm> warm_;
    std::optional<Running> running_;
    Engine engine_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmot
