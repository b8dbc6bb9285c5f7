/*
 * Gives the take tests one ready-made session on a simulated platform, with an engine whose
 * answers a test writes in advance. The fixture builds the environment and its collaborators as
 * members, then SetUp creates the session, so that a derived fixture can change the options in its
 * constructor first. A test scripts the answers, holds a take for some virtual seconds and
 * advances the clock until the text has landed. What the session reports is gathered in four
 * lists: banners, plain lines, stamped lines and stages.
 */
#pragma once

#include "velmot/core/Config.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/take/TakeSession.hpp"

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace velmot::test {

using platform::sim::SimAudio;

// A speech engine whose answers the test scripts, one per take in order: a text, an error, or a
// text that arrives only after some virtual seconds (unless the caller stops it first).
class ScriptedTranscriber : public Transcriber {
public:
    // The wait comes before the failure: an answer with both set sleeps first and then throws.
    struct Answer {
        std::string text;
        bool fails = false;
        double after = 0;
    };
    ScriptedTranscriber(const platform::Clock& clock)
        : clock_(clock)
    {
    }
    // Replaces the whole script and starts again at its first answer, so answers left over from an
    // earlier script are dropped.
    void script(std::vector<Answer> answers)
    {
        std::lock_guard lock(mutex_);
        answers_ = std::move(answers);
        next_ = 0;
    }
    bool isReady() const override { return ready.load(); }
    void warmUp() override { }
    std::string transcribe(std::span<const float>, std::stop_token stop) override
    {
        // A take beyond the end of the script keeps this default: an empty text, at once, without
        // an error.
        Answer answer;
        {
            // The lock covers only the choice of the answer. Holding it through the sleep below
            // would block script and other passes for as long as the answer is delayed.
            std::lock_guard lock(mutex_);
            if (next_ < answers_.size())
                answer = answers_[next_];
            ++next_;
        }
        // sleepFor returns false when the stop token ends the sleep early, and the pass then
        // counts as cancelled, not as an empty text.
        if (answer.after > 0 && !clock_.sleepFor(platform::Seconds(answer.after), platform::ClockKind::continuous, stop))
            throw CancellationError();
        if (answer.fails)
            throw std::runtime_error("the engine stopped");
        return answer.text;
    }

    // Atomic and public, so a test can make the model ready in the middle of a take.
    std::atomic<bool> ready { true };

private:
    // Only a reference, so the clock has to outlive the engine.
    const platform::Clock& clock_;
    std::mutex mutex_;
    std::vector<Answer> answers_;
    size_t next_ = 0;
};

inline TakeOptions withoutPreview()
{
    TakeOptions options;
    options.wantPreview = false;
    return options;
}

class TakeFixture : public ::testing::Test {
protected:
    // The last outcome is shared by all sessions of the process. It is cleared here so that a test
    // cannot pass on what the one before it left.
    TakeFixture()
    {
        audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 440, { 0.3f } });
        LastTake::outcome().reset();
    }

    void SetUp() override
    {
        // The options are handed over at this point, so changing them later does not rebuild the
        // session. A second call, after the session was reset, stands for a new run of the
        // program.
        session = std::make_unique<TakeSession>(capture, holder, menu, &overlay, options, health,
            TakeSession::Facilities { env.platform(), recall, nullptr,
                [this](const BannerHold::Banner& banner) { banners.push_back(banner.title); } },
            TakeSession::Lines { [this](std::string_view line) { plain.emplace_back(line); },
                [this](std::string_view line) { stamped.emplace_back(line); } });
        stages = env.platform().appCenter.observe(std::string(takeStageChanged), nullptr,
            [this](const platform::Notification& n) { seen.emplace_back(rawValue(*takeStage(n))); });
    }

    SimAudio& audio() { return env.audio(); }
    // What the focused text area of the front application holds.
    std::string typed() { return env.apps().text(platform::sim::SimEnvironment::kScribePid); }

    // A take held for `seconds` and released.
    void take(double seconds)
    {
        // Returns right after the release. The landing still needs the clock to be advanced by the
        // caller.
        session->begin(monitor);
        env.advance(platform::Seconds(seconds));
        session->finish();
    }

    HotkeyMonitor::Callbacks readsStickyKeys()
    {
        HotkeyMonitor::Callbacks callbacks;
        // The flag is read at each call and not copied, so a test can switch Sticky Keys on after
        // the monitor was made.
        callbacks.stickyKeysOn = [this] { return stickyKeys; };
        return callbacks;
    }

    std::vector<std::string> problemIds() const
    {
        std::vector<std::string> ids;
        for (const auto& p : health.problems)
            ids.push_back(p.id);
        return ids;
    }

    // The order of these members matters. Those below take references to the ones above, so the
    // environment is built first and destroyed last, and the session, which uses nearly all of
    // them, goes first.
    platform::sim::SimEnvironment env;
    AudioCapture capture { env.platform(), {}, [](std::string_view) { }, env.home() / "borrowed-input.json" };
    std::shared_ptr<ScriptedTranscriber> engine = std::make_shared<ScriptedTranscriber>(env.clock());
    TranscriberHolder holder { engine, "scripted" };
    MenuBarController menu { { Hotkey::fn(), std::nullopt, 30, false, "parakeet" }, env.platform(), nullptr, 22 };
    ui::RecordingOverlay overlay { env.platform() };
    AlertLedger ledger { std::nullopt };
    std::unique_ptr<icu::TimeZone> zone { icu::TimeZone::createTimeZone("UTC") };
    Health health { ledger, [this] { return env.clock().wallNow(); }, [](const Health::Alert&) { },
        [](const std::string&) { }, *zone };
    TranscriptRecall recall { env.pasteboards().generalBoard(), env.runLoop(), env.platform().appCenter };
    // Sticky Keys as the monitor reads it.
    bool stickyKeys = false;
    // The callback captures the fixture and reads stickyKeys, which is declared above and so
    // already has its value here.
    HotkeyMonitor monitor { env.platform(), Hotkey::fn(), std::nullopt, readsStickyKeys() };

    // The preview would ask the scripted engine too; tests that want it turn it on.
    TakeOptions options = withoutPreview();
    std::vector<std::string> banners, plain, stamped, seen;
    platform::Subscription stages;
    std::unique_ptr<TakeSession> session;
};

} // namespace velmot::test
