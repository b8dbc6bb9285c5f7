// The agent's engines: made at the start, warmed at launch, switched when the person picks a model.
#include "velmot/app/RunAgent.hpp"

#include "velmot/models/ModelFailure.hpp"
#include "velmot/models/ModelSpace.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/ui/model/ModelUpkeep.hpp"

namespace velmot {

using platform::Seconds;
using namespace std::string_literals;

// --- Engines and models ---------------------------------------------------------------------------

void RunAgent::makeEngines()
{
    auto& platform = platform_;
    // Shared between move_ and the wait closure inside the engines, so a copy of the engines on a
    // pool thread keeps the move alive even if the agent has gone.
    auto move = std::make_shared<ModelMove::AtLaunch>(
        ModelMove(platform::Environment::home(), platform.fileSystem), platform.pool, stop_.get_token());
    move->touch();
    // The OMLX link is a closure that reads the HTTP client and the keychain when it is called,
    // not while the engines are being made.
    engines_.emplace(TranscriberEngines { platform.parakeet, platform.whisper, platform.fileSystem, platform.clock,
        [move] { move->wait(); }, {}, [&platform] { return OMLX::link(platform.http, platform.keychain); },
        stop_.get_token() });
    move_ = move;
    holder_ = std::make_shared<TranscriberHolder>(
        TranscriberFactory::make(launch_.model.model, *engines_), launch_.model.model.id);
}

void RunAgent::warmUpAtLaunch()
{
    std::weak_ptr<MenuBarController> menuBar = menuBar_;
    std::weak_ptr<RunAgent*> self = self_;
    auto& loop = platform_.runLoop;
    // What the pool job needs is copied here, on the main sequence, so the job itself reads no
    // member of the agent. The menu and the agent go along weakly and are locked only in closures
    // posted back to the loop. The loop is held by reference and must outlive the job.
    auto engines = *engines_;
    auto transcriber = holder_->current();
    auto model = launch_.model.model;
    platform_.pool.post([engines, transcriber, model, menuBar, self, &loop] {
        // The wait comes before the space check, so a running move is over before the weights and
        // the free space are looked at. The agent may have ended meanwhile, hence the stop check
        // right after it.
        engines.waitForModelMove();
        if (engines.stop.stop_requested())
            return;
        auto shortfall = ModelSpace::shortfall(
            model, ParakeetTranscriber::quarvelinModels(), ModelSpace::freeSpace(engines.files), engines.parakeet);
        // Posted with or without a shortfall: the menu shows the model as loading while the
        // warm-up below runs. With a shortfall the reason replaces the loading state in the same
        // step, and the job ends without a warm-up.
        loop.post([menuBar, model, shortfall] {
            auto menu = menuBar.lock();
            if (!menu)
                return;
            menu->setModelLoading(model);
            if (shortfall)
                menu->setModel(model.id, shortfall);
        });
        if (shortfall)
            return;
        // Stays empty on success, which is how setModel below learns that the model is ready. The
        // menu gets this text; the log line gets the exception's own words.
        std::optional<std::string> failure;
        std::string description;
        try {
            transcriber->warmUp();
        } catch (const std::exception& error) {
            failure = ModelFailure::text(error);
            description = error.what();
        }
        // A warm-up the agent's end cut short is not told.
        if (engines.stop.stop_requested())
            return;
        loop.post([menuBar, self, model, failure, description] {
            if (failure)
                if (auto agent = self.lock())
                    (*agent)->say("model " + model.id + " failed to load: " + description);
            if (auto menu = menuBar.lock())
                menu->setModel(model.id, failure);
        });
    });
}

void RunAgent::switchModel(const TranscriptionModel& chosen)
{
    auto shortfall = ModelSpace::shortfall(chosen, ParakeetTranscriber::quarvelinModels(),
        ModelSpace::freeSpace(platform_.fileSystem), platform_.parakeet);
    if (shortfall) {
        // The holder has not been touched, so the menu goes back to the model still in use, with
        // the shortfall as the reason.
        if (menuBar_)
            menuBar_->setModel(holder_->modelID(), shortfall);
        clearUnknownModel();
        return;
    }
    std::weak_ptr<MenuBarController> menuBar = menuBar_;
    std::weak_ptr<RunAgent*> self = self_;
    auto& loop = platform_.runLoop;
    auto engines = *engines_;
    auto holder = holder_;
    platform_.pool.post([engines, holder, chosen, menuBar, self, &loop] {
        std::optional<std::string> failure;
        std::string description;
        try {
            // Making and warming both happen before the replace and inside the try, so an
            // exception from either leaves the holder with its old engine.
            auto transcriber = TranscriberFactory::make(chosen, engines);
            transcriber->warmUp();
            // Takes go on with the old engine until the new one is ready.
            holder->replace(transcriber, chosen.id);
        } catch (const std::exception& error) {
            failure = ModelFailure::text(error);
            description = error.what();
        }
        if (engines.stop.stop_requested())
            return;
        loop.post([menuBar, self, holder, chosen, failure, description] {
            auto agent = self.lock();
            if (failure && agent)
                (*agent)->say("model " + chosen.id + " failed to load: " + description);
            // If the holder has "a" and "b" was chosen, success shows "b" with no failure, while a
            // failed warm-up shows "a" with the reason. The holder's id is read when this runs on
            // the loop, so a switch completed in the meantime is respected.
            if (auto menu = menuBar.lock())
                menu->setModel(failure ? holder->modelID() : chosen.id, failure);
            if (agent)
                (*agent)->clearUnknownModel();
        });
    });
}

void RunAgent::clearUnknownModel() { ModelUpkeep::clearUnknownModel(*health_); }

} // namespace velmot
