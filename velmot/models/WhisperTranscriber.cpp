/*
 * Loads one Whisper model and turns samples into cleaned text. The base class's warmUp() calls
 * load(), which checks for room, creates the pipeline and stores it under mutex_. transcribe()
 * copies that pointer out, runs the recognition unlocked, joins the segments with spaces and
 * strips annotations from the result.
 */
#include "velmot/models/WhisperTranscriber.hpp"

#include "velmot/input/TextInjector.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelSpace.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/Unicode.hpp"

#include <array>

namespace velmot {

// Members initialise in the order of their declaration, so modelID_ must stay declared before
// model_; otherwise it would copy an id already moved away.
WhisperTranscriber::WhisperTranscriber(TranscriptionModel model, TranscriberEngines engines)
    : OnDeviceTranscriber(std::move(engines))
    , modelID_(model.id)
    , model_(std::move(model))
{
}

void WhisperTranscriber::load()
{
    if (!model_.whisperModelID)
        throw TranscriberError(TranscriberError::Code::missingEngineID);
    if (engines_.waitForModelMove)
        engines_.waitForModelMove();
    say("loading " + modelID_ + "...");

    bool whole = model_.isWhole(engines_.files);
    // The destructor runs on every way out of load(), throws included, so a download that became
    // whole is recorded even when the engine then fails or is stopped. A model that was whole at
    // the start is not added.
    struct RecordWhenWhole {
        const WhisperTranscriber& self;
        bool whole;
        ~RecordWhenWhole()
        {
            if (!whole && self.model_.isWhole(self.engines_.files))
                DownloadedModels::add(self.modelID_, DownloadedModels::url());
        }
    } record { *this, whole };
    if (!whole)
        ModelSpace::requireRoom(model_, ModelSpace::freeSpace(engines_.files));

    auto home = ModelStore::prepare(platform::Environment::home(), engines_.files);
    platform::WhisperConfig config { *model_.whisperModelID, home };
    std::shared_ptr<platform::WhisperPipeline> pipeline = engines_.whisper.create(config, engines_.stop);
    // Checked again after create() returns, so a stopped warm-up neither stores the pipeline nor
    // reports ready.
    if (engines_.stop.stop_requested())
        throw CancellationError();
    {
        std::lock_guard lock(mutex_);
        pipeline_ = std::move(pipeline);
    }
    // Must follow the store above: whoever sees isReady() true may count on pipeline_ being set.
    markReady();
    say("\u2713 " + modelID_ + " ready");
}

std::string WhisperTranscriber::transcribe(std::span<const float> samples, std::stop_token stop)
{
    // The lock is released before warmUp(), which takes mutex_ itself.
    bool loaded;
    {
        std::lock_guard lock(mutex_);
        loaded = pipeline_ != nullptr;
    }
    if (!loaded)
        warmUp();
    std::shared_ptr<platform::WhisperPipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        pipeline = pipeline_;
    }
    if (!pipeline)
        throw TranscriberError(TranscriberError::Code::notLoaded);
    std::string joined;
    for (const auto& segment : pipeline->transcribe(samples, stop))
        joined += (joined.empty() ? "" : " ") + segment;
    return sanitize(TextInjector::typeable(joined, false));
}

std::string WhisperTranscriber::sanitize(std::string_view text)
{
    static const std::array<unicode::Pattern, 4> annotations = {
        unicode::Pattern(R"(\[[^\]]*\])"),
        unicode::Pattern(R"(\([^)]*\))"),
        unicode::Pattern(R"(<\|[^|]*\|>)"),
        unicode::Pattern(R"(\*[^*]*\*)"),
    };
    static const unicode::Pattern whiteSpace(R"(\s+)");
    auto result = unicode::fromUtf8(text);
    // Each annotation becomes a space, not nothing, so neighbouring words stay apart:
    // "one[noise]two" gives "one two". Extra spaces are merged and trimmed afterwards, so a text
    // of annotations alone ends up empty. A bracket that is never closed does not match and stays.
    for (const auto& annotation : annotations)
        result = annotation.replaceAll(result, icu::UnicodeString(" "));
    result = whiteSpace.replaceAll(result, icu::UnicodeString(" "));
    return unicode::toUtf8(unicode::trimmed(result));
}

} // namespace velmot
