#pragma once

#include "velmot/platform/Error.hpp"

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmot {

namespace platform {
    class Clock;
    class IdleTracker;
}

// Why a take is typed as spoken instead of rewritten. Thrown by the engines; compared by case and text.
class RephraseFallback : public Error {
public:
    enum class Kind { unavailable, failed, kept, timedOut, refused, empty, truncated, cancelled };

    static RephraseFallback unavailable(std::string text) { return { Kind::unavailable, std::move(text) }; }
    static RephraseFallback failed(std::string text) { return { Kind::failed, std::move(text) }; }
    static RephraseFallback kept(std::string text) { return { Kind::kept, std::move(text) }; }
    static RephraseFallback timedOut() { return { Kind::timedOut, {} }; }
    static RephraseFallback refused() { return { Kind::refused, {} }; }
    static RephraseFallback empty() { return { Kind::empty, {} }; }
    static RephraseFallback truncated() { return { Kind::truncated, {} }; }
    static RephraseFallback cancelled() { return { Kind::cancelled, {} }; }

    Kind kind() const { return kind_; }
    // The text of unavailable, failed and kept; empty for the others.
    const std::string& text() const { return text_; }
    // The one line shown after "Typed as spoken · "; a failure's message is cut to 60 characters.
    std::string reason() const;
    // How the log writes it: the case name, with its text as a quoted, escaped string when it has one.
    std::string logged() const;

    bool operator==(const RephraseFallback& other) const { return kind_ == other.kind_ && text_ == other.text_; }

private:
    RephraseFallback(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
};

// A cleaned rewrite, or why there is none.
using RephraseResult = std::variant<std::string, RephraseFallback>;

// One rewrite against its time-out: the first result to reach finish() decides, and run()'s
// caller never waits for a model beyond the time-out. Shared by the caller, its two threads and
// whoever ends it early (Esc, an interrupted take). finish() from any thread.
class RephraseRace : public std::enable_shared_from_this<RephraseRace> {
public:
    // The work: any thread; it should stop when the token asks.
    using Work = std::function<RephraseResult(std::stop_token)>;

    static std::shared_ptr<RephraseRace> make() { return std::shared_ptr<RephraseRace>(new RephraseRace()); }

    // Runs the work beside a timer on `clock`'s continuous time and blocks until the race is
    // decided; then cancels the work, then the timer, and returns the deciding result. Once per race.
    // From background work a loop on virtual time counts, the work counts as busy until it returns
    // (so it must honour the stop) and the waiting caller as parked.
    RephraseResult run(const platform::Clock& clock, double timeout, Work work);
    // Decides the race if it is still open; otherwise nothing.
    void finish(RephraseResult result);
    bool decided() const;

private:
    RephraseRace() = default;
    mutable std::mutex mutex_;
    std::optional<std::promise<RephraseResult>> waiting_;
    std::optional<RephraseResult> over_;
    platform::IdleTracker* parked_ = nullptr; // the tracker of a caller parked in run()
};

namespace Rephrase {

    // The model's work: the raw reply, or throws (a RephraseFallback, or anything else).
    using Engine = std::function<std::string(std::stop_token)>;

    // Runs the work inside the race: the cleaned rewrite and no fallback, or the spoken text and
    // why. Never throws.
    std::pair<std::string, std::optional<RephraseFallback>> outcome(std::string_view original, double timeout,
        const std::shared_ptr<RephraseRace>& race, const platform::Clock& clock, Engine work);

    // What is left of a chat model's reply without reasoning, fences, echoed examples, lead-ins,
    // labels, surrounding quotes and markdown.
    std::string clean(std::string_view reply);
    // True when the reply opens with a refusal or apology the speaker did not say.
    bool declines(std::string_view reply, std::string_view original);

    // The steps of clean() whose patterns backtrack over a long reply, written out in linear
    // time. Each gives what its pattern gives (the fuzz target compares them on short inputs).
    namespace Steps {
        // "(?s)<think>.*?</think>" removed.
        std::string withoutThinking(std::string_view text);
        // The chatty lead-in line ("Here is the rewrite:") removed.
        std::string withoutLeadIn(std::string_view text);
        // "\*\*(.+?)\*\*" replaced by "$1".
        std::string withoutBold(std::string_view text);
        // "(?<![\w_])__(.+?)__(?![\w_])" replaced by "$1".
        std::string withoutUnderscoreBold(std::string_view text);
    } // namespace Steps

} // namespace Rephrase

} // namespace velmot
