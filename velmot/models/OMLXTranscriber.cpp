#include "velmot/models/OMLXTranscriber.hpp"

#include "velmot/audio/WAVWriter.hpp"
#include "velmot/platform/Log.hpp"

#include <algorithm>

namespace velmot {

namespace {

constexpr uint32_t kSampleRate = 16000;

} // namespace

OMLXTranscriber::OMLXTranscriber(std::string modelID, TranscriberEngines engines)
    : modelID_(std::move(modelID))
    , served_(TranscriberFactory::servedName(modelID_))
    , engines_(std::move(engines))
{
}

OMLX::Link OMLXTranscriber::link() const
{
    if (!engines_.omlx)
        throw OMLX::Trouble::unreachable();
    return engines_.omlx();
}

void OMLXTranscriber::say(std::string_view line) const
{
    if (engines_.say)
        return engines_.say(line);
    logLine(line);
}

void OMLXTranscriber::warmUp()
{
    const std::stop_token& stop = engines_.stop;
    // A name that cannot stand in a request path is refused before anything is asked.
    OMLX::refuseUnusableName(served_);
    try {
        OMLX::Link server = link();
        auto served = OMLX::speechModels(server, stop);
        if (std::ranges::find(served, served_) == served.end())
            throw OMLX::Trouble::missing(served_);
        say("loading " + modelID_ + "...");
        OMLX::load(server, served_, stop);
    } catch (const OMLX::Trouble&) {
        // A request the engines' owner called off is no failure of the server.
        if (stop.stop_requested())
            throw CancellationError();
        throw;
    }
    if (stop.stop_requested())
        throw CancellationError();
    say("\u2713 " + modelID_ + " ready");
}

std::string OMLXTranscriber::transcribe(std::span<const float> samples, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancellationError();
    OMLX::refuseUnusableName(served_);
    auto wav = WAVWriter::data(samples, kSampleRate);
    try {
        return OMLX::transcribe(link(), wav, served_, stop);
    } catch (const OMLX::Trouble&) {
        // A request the caller called off is no failure of the server.
        if (stop.stop_requested())
            throw CancellationError();
        throw;
    }
}

} // namespace velmot
