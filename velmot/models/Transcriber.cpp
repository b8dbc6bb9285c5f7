/*
 * Runs the warm-up that the on-device engines share, picks the engine class for a model, and holds
 * the current engine beside its model id. In warmUp() a caller returns at once, waits on the
 * outcome of a load in progress, or performs the load itself and finishes that outcome for the
 * waiters. The derived engine supplies load() and loadedLocked(); the holder has a lock of its
 * own.
 */
#include "velmot/models/Transcriber.hpp"

#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/OMLXTranscriber.hpp"
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/models/WhisperTranscriber.hpp"
#include "velmot/platform/Log.hpp"

namespace velmot {

namespace {

// The platform's generic description of an error without a text of its own.
std::string genericDescription(TranscriberError::Code code)
{
    return "The operation couldn\u2019t be completed. (Velmot.TranscriberError error " + std::to_string(static_cast<int>(code))
        + ".)";
}

} // namespace

TranscriberError::TranscriberError(Code code)
    : Error(genericDescription(code))
    , code_(code)
{
}

ErrorCode TranscriberError::bridged() const { return { "Velmot.TranscriberError", static_cast<int64_t>(code_) }; }

OnDeviceTranscriber::OnDeviceTranscriber(TranscriberEngines engines)
    : engines_(std::move(engines))
{
}

void OnDeviceTranscriber::warmUp()
{
    std::shared_ptr<PendingOutcome> flight;
    bool mine = false;
    {
        std::lock_guard lock(mutex_);
        if (loadedLocked())
            return;
        // The first caller to get here becomes the loader; later ones copy the same pointer. The
        // local copy keeps the outcome alive after loading_ has been reset.
        if (!loading_) {
            loading_ = std::make_shared<PendingOutcome>();
            mine = true;
        }
        flight = loading_;
    }
    if (!mine)
        return flight->wait();

    std::exception_ptr error;
    try {
        if (engines_.stop.stop_requested())
            throw CancellationError();
        // Called without mutex_ held: load() locks it to store the engine, and a std::mutex locked
        // twice by one thread would deadlock.
        load();
    } catch (...) {
        error = std::current_exception();
    }
    {
        // Cleared before the waiters wake, so one that retries after a failure starts a new load
        // instead of joining the finished one.
        std::lock_guard lock(mutex_);
        loading_.reset();
    }
    flight->finish(error);
    if (error)
        std::rethrow_exception(error);
}

void OnDeviceTranscriber::say(std::string_view line) const
{
    if (engines_.say)
        return engines_.say(line);
    logLine(line);
}

std::shared_ptr<Transcriber> TranscriberFactory::make(const TranscriptionModel& model, const TranscriberEngines& engines)
{
    switch (model.engine) {
    case Engine::whisper:
        return std::make_shared<WhisperTranscriber>(model, engines);
    case Engine::parakeet:
        return std::make_shared<ParakeetTranscriber>(model, engines);
    case Engine::omlx:
        break;
    }
    // The oMLX case leaves the switch to land here; this engine gets only the id, not the whole
    // model.
    return std::make_shared<OMLXTranscriber>(model.id, engines);
}

std::string TranscriberFactory::servedName(std::string_view id)
{
    return ModelRegistry::servedName(id).value_or(std::string(id));
}

TranscriberHolder::TranscriberHolder(std::shared_ptr<Transcriber> current, std::string modelID)
    : current_(std::move(current))
    , modelID_(std::move(modelID))
{
}

std::shared_ptr<Transcriber> TranscriberHolder::current() const
{
    std::lock_guard lock(lock_);
    return current_;
}

std::string TranscriberHolder::modelID() const
{
    std::lock_guard lock(lock_);
    return modelID_;
}

std::pair<std::shared_ptr<Transcriber>, std::string> TranscriberHolder::pair() const
{
    std::lock_guard lock(lock_);
    // One lock covers both copies. Calling current() and then modelID() could straddle a replace()
    // and pair an engine with another model's id.
    return { current_, modelID_ };
}

void TranscriberHolder::replace(std::shared_ptr<Transcriber> transcriber, std::string modelID)
{
    std::lock_guard lock(lock_);
    current_ = std::move(transcriber);
    modelID_ = std::move(modelID);
}

} // namespace velmot
