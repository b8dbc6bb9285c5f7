#pragma once

#include "velmot/models/OMLX.hpp"
#include "velmot/models/PendingOutcome.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/platform/Error.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmot {

namespace platform {
    class Clock;
    class FileSystem;
    class ParakeetEngine;
    class WhisperEngine;
}

class Transcriber;

// What the engines are made with: the platform's recognisers and facts, and the few hooks the
// wiring decides. Copied into every engine; the referenced facilities outlive the engines.
struct TranscriberEngines {
    platform::ParakeetEngine& parakeet;
    platform::WhisperEngine& whisper;
    platform::FileSystem& files;
    const platform::Clock& clock;
    // Returns once the launch-time move of model files has finished; empty: none to wait for.
    std::function<void()> waitForModelMove;
    // Where the warm-up's two lines go, each without its line feed; empty: standard error.
    std::function<void(std::string_view)> say;
    // Where the oMLX engine's requests go and where its key is kept; asked at every request, so
    // nothing of it is made before an oMLX model is used. Empty: the oMLX engine cannot reach a
    // server (its calls fail as unreachable).
    std::function<OMLX::Link()> omlx;
    // The stop of whoever made the engines: once requested, a download, load or request of a
    // warm-up ends, and the warm-up throws CancellationError without saying it is ready.
    std::stop_token stop;
};

// Every speech engine behind one face. Samples are 16 kHz mono floats. Shared by every caller
// that holds it; every operation is safe from any thread.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    // True once the engine transcribes without loading first. Never waits for the engine.
    virtual bool isReady() const = 0;
    // Makes the engine ready now (downloading and loading what it needs); at once when ready.
    // Throws what stopped it (CancellationError for the engines' stop); the engine then stays not
    // ready and a later call tries again.
    virtual void warmUp() = 0;
    // The transcript of `samples`, warming up first when needed, made safe as typed text is
    // (TextInjector::typeable, without line breaks). Throws the engine's errors;
    // CancellationError when `stop` cut the work short.
    virtual std::string transcribe(std::span<const float> samples, std::stop_token stop = {}) = 0;
};

// The on-device engines' own failures. No sentence of their own: what() is the platform's
// generic description.
class TranscriberError : public Error {
public:
    enum class Code { missingEngineID, notLoaded };

    explicit TranscriberError(Code code);
    Code code() const { return code_; }
    ErrorCode bridged() const override;
    bool operator==(const TranscriberError& other) const { return code_ == other.code_; }

private:
    Code code_;
};

// The warm-up rule of the on-device engines: overlapping warm-ups make one load and share its
// outcome; a failed load leaves nothing behind, and the next call loads from the start.
class OnDeviceTranscriber : public Transcriber {
public:
    bool isReady() const override { return ready_.load(std::memory_order_acquire); }
    void warmUp() override;

protected:
    explicit OnDeviceTranscriber(TranscriberEngines engines);
    // Whether the engine object is there. Under mutex_.
    virtual bool loadedLocked() const = 0;
    // Loads on the calling thread; stores the engine objects under mutex_, then calls markReady().
    virtual void load() = 0;
    void markReady() { ready_.store(true, std::memory_order_seq_cst); }
    // One of the warm-up's lines.
    void say(std::string_view line) const;

    TranscriberEngines engines_;
    mutable std::mutex mutex_;

private:
    std::shared_ptr<PendingOutcome> loading_;
    std::atomic<bool> ready_ { false };
};

// Builds the engine that runs a model. Does no input or output; nothing loads until warmUp() or
// transcribe().
namespace TranscriberFactory {
    std::shared_ptr<Transcriber> make(const TranscriptionModel& model, const TranscriberEngines& engines);
    // The name the oMLX server serves a model by: the id without "omlx:" when something follows
    // it, otherwise the whole id.
    std::string servedName(std::string_view id);
}

// The agent's current engine and the id of its model, always read and replaced together. The
// lock guards only the copy of the pair: callers copy the engine out, then use it. Any thread.
class TranscriberHolder {
public:
    TranscriberHolder(std::shared_ptr<Transcriber> current, std::string modelID);

    std::shared_ptr<Transcriber> current() const;
    std::string modelID() const;
    // Both fields, as one reader sees them.
    std::pair<std::shared_ptr<Transcriber>, std::string> pair() const;
    void replace(std::shared_ptr<Transcriber> transcriber, std::string modelID);

private:
    mutable std::mutex lock_;
    std::shared_ptr<Transcriber> current_;
    std::string modelID_;
};

} // namespace velmot
