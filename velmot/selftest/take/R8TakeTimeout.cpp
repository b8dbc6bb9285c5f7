/*
 * Checks how the timeout set for a rephrase travels from the settings to the request, and what a
 * request that runs out of time reports. The first half sends OMLX::rephrase through a stubbed
 * in-process session and reads back the timeouts the stub recorded. The second half gives a
 * Rephraser an engine of its own, so the settings' figure is caught at the point where the work is
 * handed over.
 */
#include "velmot/models/OMLX.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/ChatStub.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/text/Rephraser.hpp"

namespace velmot {

void SelfTest::r8Timeout(Checks& checks)
{
    checks.heading("Rephrase — the oMLX timeout");
    // A machine of its own: the keychain, the settings and the clock are simulated.
    platform::sim::SimEnvironment env;
    ChatStub stub;
    // Only this process can see the time-out a request carries, and a time-out failure costs no
    // seconds here.
    auto session = stub.inProcess(env.http());
    const OMLX::Link link { *session, env.keychain() };
    // Turns each ending into one value: nothing for a reply with text, otherwise the fallback.
    // RephraseFallback is caught ahead of std::exception so its own reason is kept instead of
    // being rewrapped as failed.
    auto rephrase = [&](double timeout) -> std::optional<RephraseFallback> {
        try {
            auto reply = OMLX::rephrase(link, "hi", RephraseStyle::rephrase, "m", timeout);
            return reply.empty() ? std::optional(RephraseFallback::empty()) : std::nullopt;
        } catch (const RephraseFallback& fallback) {
            return fallback;
        } catch (const std::exception& error) {
            return RephraseFallback::failed(error.what());
        }
    };
    auto logged = [](const std::optional<RephraseFallback>& fallback) {
        return fallback ? std::optional(fallback->logged()) : std::nullopt;
    };

    stub.clear();
    stub.answer(200, R"({"choices":[{"message":{"content":"Hi."},"finish_reason":"stop"}]})");
    // The results are dropped; only the recorded timeouts count, each 5 seconds over the setting:
    // 120 gives 125, 3 gives 8.
    rephrase(120);
    rephrase(3);
    checks.expect(stub.timeouts(), { 125.0, 8.0 }, "120 s and 3 s set: the request waits 125 and 8, not URLSession's 60");
    stub.answer(ChatStub::kTimedOut, "");
    checks.expect(logged(rephrase(15)), logged(RephraseFallback::timedOut()),
        "URLSession's timeout is the timed-out note, not “isn’t answering”");

    const std::string timedOut = OMLX::Trouble::timedOut().what();
    checks.expect(std::vector<bool> { timedOut.find("in time") != std::string::npos,
                      timedOut == OMLX::Trouble::unreachable().what() },
        { true, false }, "and so it is for a take sent to oMLX");
    checks.expect(timedOut.find("took too long to answer") != std::string::npos, false,
        "never that a server answered: the connect may never have completed");

    // Both outlive the block below because the callbacks write to them by reference.
    std::optional<double> seen;
    bool done = false;
    {
        Rephraser rephraser(env.platform(), {});
        rephraser.setEngine([&seen](const std::string&, RephraseStyle, const RephraseModel&,
                                const std::optional<AppleRephrase::Warm>&, double timeout, std::stop_token) {
            seen = timeout;
            return std::string("Fine.");
        });
        RephraseSettings settings;
        settings.timeout = 120;
        rephraser.rewrite("fine", RephraseStyle::rephrase, { settings, false, std::nullopt },
            [&done](std::string, std::optional<RephraseFallback>) { done = true; });
        // rewrite reports through its callback, so the run loop has to turn before seen is read.
        env.runLoop().runUntil([&] { return done; });
    }
    checks.expect(seen, std::optional(120.0), "the settings' timeout reaches the engine");
    session->invalidateAndCancel();
}

} // namespace velmot
