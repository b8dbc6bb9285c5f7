#include "velmot/text/Rephrase.hpp"

#include "velmot/platform/Clock.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/TextEdits.hpp"
#include "velmot/platform/Unicode.hpp"

#include <thread>
#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

namespace velmot {

namespace {

    std::string_view caseName(RephraseFallback::Kind kind)
    {
        using Kind = RephraseFallback::Kind;
        switch (kind) {
        case Kind::unavailable:
            return "unavailable";
        case Kind::failed:
            return "failed";
        case Kind::kept:
            return "kept";
        case Kind::timedOut:
            return "timedOut";
        case Kind::refused:
            return "refused";
        case Kind::empty:
            return "empty";
        case Kind::truncated:
            return "truncated";
        case Kind::cancelled:
            return "cancelled";
        }
        return "failed";
    }

    bool carriesText(RephraseFallback::Kind kind)
    {
        using Kind = RephraseFallback::Kind;
        return kind == Kind::unavailable || kind == Kind::failed || kind == Kind::kept;
    }

    std::string cut(const std::string& message)
    {
        const auto bounds = unicode::characterBounds(std::string_view(message));
        if (bounds.size() <= 61)
            return message;
        const auto piece = unicode::trimmedBlanks(unicode::fromUtf8(std::string_view(message).substr(0, bounds[59])));
        return unicode::toUtf8(piece) + "…";
    }

} // namespace

RephraseFallback::RephraseFallback(Kind kind, std::string text)
    : Error(carriesText(kind) ? std::string(caseName(kind)) + ": " + text : std::string(caseName(kind)))
    , kind_(kind)
    , text_(std::move(text))
{
}

std::string RephraseFallback::reason() const
{
    switch (kind_) {
    case Kind::unavailable:
    case Kind::kept:
        return text_;
    case Kind::failed:
        return "couldn’t rephrase: " + cut(text_);
    case Kind::timedOut:
        return "rephrasing took too long";
    case Kind::refused:
        return "the model declined to rewrite it";
    case Kind::empty:
        return "the model sent nothing back";
    case Kind::truncated:
        return "the rewrite was cut short";
    case Kind::cancelled:
        return "Rephrase cancelled";
    }
    return text_;
}

std::string RephraseFallback::logged() const
{
    std::string line(caseName(kind_));
    if (carriesText(kind_))
        line += "(" + nlohmann::json(text_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    return line;
}

RephraseResult RephraseRace::run(const platform::Clock& clock, double timeout, Work work)
{
    auto self = shared_from_this();
    // Called from counted background work on virtual time, the two threads count as that work
    // does and the caller parks while it waits, so time can move towards the time-out and the
    // loop still waits for a reply that is on its way.
    platform::RunLoop* loop = platform::RunLoop::current();
    platform::IdleTracker* tracker = loop ? loop->idleTracker() : nullptr;
    if (tracker && !tracker->countsCallingThread())
        tracker = nullptr;
    if (tracker) {
        tracker->busy();
        tracker->busy();
    }
    std::stop_source workStop;
    std::stop_source timerStop;
    // The work may never come back: it holds only the race and values, and is left behind once
    // the race is decided. The timer is joined: its sleep ends at once when stopped.
    std::thread([self, tracker, work = std::move(work), token = workStop.get_token()]() mutable {
        {
            platform::IdleTracker::CountedThread counted(tracker);
            // What the work holds goes with it, before the thread parks: once it has, the loop may
            // end whatever that was.
            auto race = std::move(self);
            auto job = std::move(work);
            RephraseResult result = RephraseFallback::failed("the rewrite stopped unexpectedly");
            try {
                result = job(token);
            } catch (const std::exception& error) {
                result = RephraseFallback::failed(error.what());
            } catch (...) {
                // The result keeps the fallback it started with.
            }
            race->finish(std::move(result));
        }
        // Left behind once the race is decided, the thread touches nothing after this.
        if (tracker)
            tracker->parked();
    }).detach();
    std::thread timer([self, tracker, &clock, timeout, token = timerStop.get_token()] {
        {
            platform::IdleTracker::CountedThread counted(tracker);
            if (clock.sleepFor(platform::nonNegative(platform::Seconds(timeout)), platform::ClockKind::continuous, token))
                self->finish(RephraseFallback::timedOut());
        }
        if (tracker)
            tracker->parked();
    });

    std::future<RephraseResult> decided;
    std::optional<RephraseResult> already;
    {
        std::lock_guard lock(mutex_);
        if (over_) {
            already = over_;
        } else {
            waiting_.emplace();
            decided = waiting_->get_future();
            if (tracker) {
                parked_ = tracker;
                tracker->parked();
            }
        }
    }
    RephraseResult result = already ? std::move(*already) : decided.get();
    workStop.request_stop();
    timerStop.request_stop();
    timer.join();
    return result;
}

void RephraseRace::finish(RephraseResult result)
{
    std::optional<std::promise<RephraseResult>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (over_)
            return;
        over_ = result;
        waiting.swap(waiting_);
        // The parked caller counts as busy again before whoever finished can park.
        if (auto* tracker = std::exchange(parked_, nullptr))
            tracker->busy();
    }
    if (waiting)
        waiting->set_value(std::move(result));
}

bool RephraseRace::decided() const
{
    std::lock_guard lock(mutex_);
    return over_.has_value();
}

namespace Rephrase {

    std::pair<std::string, std::optional<RephraseFallback>> outcome(std::string_view original, double timeout,
        const std::shared_ptr<RephraseRace>& race, const platform::Clock& clock, Engine work)
    {
        std::string spoken(original);
        auto result = race->run(clock, timeout, [work = std::move(work), spoken](std::stop_token stop) -> RephraseResult {
            std::string reply;
            try {
                reply = work(stop);
            } catch (const RephraseFallback& fallback) {
                return fallback;
            } catch (const std::exception& error) {
                return RephraseFallback::failed(error.what());
            }
            // A rewrite that lost its race stops here: nobody waits for its reply any more.
            if (stop.stop_requested())
                return RephraseFallback::cancelled();
            auto cleaned = clean(reply);
            if (cleaned.empty())
                return RephraseFallback::empty();
            if (declines(cleaned, spoken))
                return RephraseFallback::refused();
            return cleaned;
        });
        if (auto* text = std::get_if<std::string>(&result))
            return { std::move(*text), std::nullopt };
        return { spoken, std::get<RephraseFallback>(std::move(result)) };
    }

    namespace {

        using unicode::fromUtf8;
        using unicode::Pattern;
        using unicode::toUtf8;
        using U = icu::UnicodeString;

        U removeAll(const Pattern& pattern, const U& text) { return pattern.replaceAll(text, U()); }

        // Keeps the last "Rewrite:" line and what follows it, when there is one.
        U lastRewrite(const U& text)
        {
            static const Pattern label(R"((?i)^\s*rewrite\s*:)");
            std::vector<U> lines;
            int32_t start = 0;
            while (true) {
                const int32_t feed = text.indexOf(u'\n', start);
                if (feed < 0) {
                    lines.emplace_back(text, start);
                    break;
                }
                lines.emplace_back(text, start, feed - start);
                start = feed + 1;
            }
            for (size_t i = lines.size(); i-- > 0;) {
                auto matcher = label.matcher(lines[i]);
                UErrorCode status = U_ZERO_ERROR;
                if (matcher && matcher->find(status) && U_SUCCESS(status)) {
                    U kept;
                    for (size_t j = i; j < lines.size(); ++j) {
                        if (j > i)
                            kept.append(u'\n');
                        kept.append(lines[j]);
                    }
                    return unicode::trimmedBlanks(kept);
                }
            }
            return text;
        }

        U withoutLabel(const U& text)
        {
            static const Pattern label(R"((?i)^(?:rewrite|rewritten(?: text)?|revised(?: text)?|rephrased(?: text)?|transcript|email|e-mail|shorter|text|subject|betreff|umformuliert|überarbeitet|kürzer)[ \t]*:[ \t]*)");
            auto matcher = label.matcher(text);
            UErrorCode status = U_ZERO_ERROR;
            if (!matcher || !matcher->find(status) || U_FAILURE(status))
                return text;
            const int32_t begin = matcher->start(status);
            const int32_t end = matcher->end(status);
            const U matched = unicode::lowercased(text.tempSubStringBetween(begin, end));
            if (matched.startsWith(U(u"subject")) || matched.startsWith(U(u"betreff"))) {
                const int32_t feed = text.indexOf(u'\n', end);
                return feed < 0 ? U() : U(text, feed);
            }
            return U(text).remove(begin, end - begin);
        }

        U withoutQuotes(const U& text)
        {
            if (unicode::characterBounds(text).size() < 3)
                return text;
            static const std::pair<UChar32, UChar32> pairs[] = { { u'"', u'"' }, { u'\u201C', u'\u201D' },
                { u'\u201E', u'\u201C' }, { u'\u00AB', u'\u00BB' }, { u'\'', u'\'' }, { u'\u2018', u'\u2019' },
                { u'\u201A', u'\u2018' } };
            const UChar32 first = text.char32At(0);
            const int32_t lastIndex = text.moveIndex32(text.length(), -1);
            const UChar32 last = text.char32At(lastIndex);
            for (const auto& [open, close] : pairs) {
                if (open != first || close != last)
                    continue;
                const U inner(text, U16_LENGTH(first), lastIndex - U16_LENGTH(first));
                if (inner.indexOf(open) < 0 && inner.indexOf(close) < 0)
                    return inner;
                return text;
            }
            return text;
        }

        // --- The steps whose patterns would backtrack, in one pass each ---------------------------

        U withoutThinking(const U& text)
        {
            static const U open(u"<think>");
            static const U close(u"</think>");
            U kept;
            int32_t copied = 0;
            for (;;) {
                const int32_t begin = text.indexOf(open, copied);
                // Without a closing tag after this opening one, none follows a later one either.
                const int32_t end = begin < 0 ? -1 : text.indexOf(close, begin + open.length());
                if (end < 0)
                    break;
                kept.append(text, copied, begin - copied);
                copied = end + close.length();
            }
            return kept.append(text, copied, text.length() - copied);
        }

        // The characters "." does not match without (?s).
        bool isLineEnd(UChar32 c)
        {
            return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
        }

        // ICU's \w.
        bool isWordCharacter(UChar32 c)
        {
            constexpr uint32_t kMarksDigitsConnectors = U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK;
            return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & kMarksDigitsConnectors) != 0
                || c == 0x200C || c == 0x200D;
        }

        // Replaces "<mark>(.+?)<mark>" by what stands between the marks, where an opening mark may
        // stand only where `opens` allows and a closing one where `closes` does. A closing mark is
        // looked for only on the opening mark's line; when a line holds none for one opening mark,
        // it holds none for a later one either, so the rest of the line is passed over.
        template <class Opens, class Closes> U unwrapped(const U& text, const U& mark, Opens opens, Closes closes)
        {
            const int32_t length = text.length();
            const int32_t width = mark.length();
            U kept;
            int32_t copied = 0;
            int32_t lineEnd = -1; // the end of the line being looked at, once found
            for (int32_t at = text.indexOf(mark); at >= 0; at = text.indexOf(mark, at)) {
                const int32_t inner = at + width;
                if (inner >= length || isLineEnd(text.char32At(inner)) || !opens(at)) {
                    ++at;
                    continue;
                }
                if (lineEnd < inner) {
                    lineEnd = inner;
                    while (lineEnd < length && !isLineEnd(text.char32At(lineEnd)))
                        lineEnd = text.moveIndex32(lineEnd, 1);
                }
                int32_t close = text.moveIndex32(inner, 1);
                while (true) {
                    close = close + width <= lineEnd ? text.indexOf(mark, 0, width, close, lineEnd - close) : -1;
                    if (close < 0 || closes(close + width))
                        break;
                    ++close;
                }
                if (close < 0) {
                    at = lineEnd;
                    continue;
                }
                kept.append(text, copied, at - copied).append(text, inner, close - inner);
                copied = at = close + width;
            }
            return kept.append(text, copied, length - copied);
        }

        U withoutBold(const U& text)
        {
            auto anywhere = [](int32_t) { return true; };
            return unwrapped(text, U(u"**"), anywhere, anywhere);
        }

        U withoutUnderscoreBold(const U& text)
        {
            auto word = [&](UChar32 c) { return c == u'_' || isWordCharacter(c); };
            auto opens = [&](int32_t at) { return at == 0 || !word(text.char32At(at - 1)); };
            auto closes = [&](int32_t after) { return after >= text.length() || !word(text.char32At(after)); };
            return unwrapped(text, U(u"__"), opens, closes);
        }

        // "(?i)^(?:here|…)\b[^\n]*(?:rewrit|…)[^\n]*:[ \t]*\n+": the first line begins with a
        // lead word, names the rewrite after it and ends in a colon; it goes with the line breaks
        // after it.
        U withoutLeadIn(const U& text)
        {
            static const Pattern lead(R"((?i)^(?:here|sure|certainly|of course|okay|ok|gerne|klar|hier|natürlich)\b)");
            static const Pattern topic(R"((?i)(?:rewrit|rephras|revis|version|e-?mail|text|shorter|condens|überarbeit|umformul|kürzer|fassung))");
            const int32_t feed = text.indexOf(u'\n');
            if (feed < 0)
                return text;
            int32_t colon = feed;
            while (colon > 0 && (text.charAt(colon - 1) == u' ' || text.charAt(colon - 1) == u'\t'))
                --colon;
            if (colon == 0 || text.charAt(--colon) != u':')
                return text;
            UErrorCode status = U_ZERO_ERROR;
            auto leading = lead.matcher(text);
            if (!leading || !leading->lookingAt(status) || U_FAILURE(status))
                return text;
            const int32_t leadEnd = leading->end(status);
            if (leadEnd > colon)
                return text;
            auto named = topic.matcher(text);
            if (!named)
                return text;
            named->region(leadEnd, colon, status);
            if (!named->find(status) || U_FAILURE(status))
                return text;
            int32_t rest = feed;
            while (rest < text.length() && text.charAt(rest) == u'\n')
                ++rest;
            return U(text, rest);
        }

    } // namespace

    namespace Steps {
        std::string withoutThinking(std::string_view text) { return toUtf8(Rephrase::withoutThinking(fromUtf8(text))); }
        std::string withoutLeadIn(std::string_view text) { return toUtf8(Rephrase::withoutLeadIn(fromUtf8(text))); }
        std::string withoutBold(std::string_view text) { return toUtf8(Rephrase::withoutBold(fromUtf8(text))); }
        std::string withoutUnderscoreBold(std::string_view text)
        {
            return toUtf8(Rephrase::withoutUnderscoreBold(fromUtf8(text)));
        }
    } // namespace Steps

    std::string clean(std::string_view reply)
    {
        static const Pattern fence(R"((?m)^```[\w-]*[ \t]*\n?)");
        static const Pattern heading(R"((?m)^#{1,6}[ \t]+)");

        U text = fromUtf8(reply);
        text = withoutThinking(text);
        text = removeAll(fence, text);
        text = unicode::trimmed(text);
        text = lastRewrite(text);
        text = withoutLeadIn(text);
        text = withoutLabel(text);
        text = unicode::trimmed(text);
        text = withoutQuotes(text);
        text = withoutBold(text);
        text = withoutUnderscoreBold(text);
        text = removeAll(heading, text);
        return toUtf8(unicode::trimmed(unicode::without(text, u'`')));
    }

    bool declines(std::string_view reply, std::string_view original)
    {
        static const Pattern refusal(R"((?i)^(?:i'm sorry|i am sorry|sorry, (?:but )?i\b|i apologi[sz]e|unfortunately, i\b|(?:i can't|i cannot|i'm (?:not able|unable) to|i am (?:not able|unable) to) (?:help|assist|rewrite|rephrase|edit|revise|rework|comply|fulfil)|as an? (?:ai|language model)\b|es tut mir leid|leider kann ich|ich kann (?:dir|ihnen) (?:dabei |hier )?nicht|ich kann (?:das|dies|diesen text) (?:leider )?nicht (?:für (?:dich|sie) )?(?:umformulieren|bearbeiten|umschreiben|überarbeiten|helfen)\b))");
        const auto normalised = [](std::string_view text) {
            U unicodeText = fromUtf8(text);
            unicodeText.findAndReplace(U(u"\u2019"), U(u"'"));
            return unicode::lowercased(unicodeText);
        };
        const U said = normalised(reply);
        auto matcher = refusal.matcher(said);
        UErrorCode status = U_ZERO_ERROR;
        if (!matcher || !matcher->find(status) || U_FAILURE(status))
            return false;
        const int32_t begin = matcher->start(status);
        const U piece = unicode::without(U(said, begin, matcher->end(status) - begin), u',');
        return unicode::without(normalised(original), u',').indexOf(piece) < 0;
    }

} // namespace Rephrase

} // namespace velmot
