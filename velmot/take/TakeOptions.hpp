#pragma once

#include <string>

namespace velmot {

// The launch options of the take session, fixed when `run` starts (the take session's Options).
struct TakeOptions {
    bool wantPreview = true;
    std::string phraseText; // the stop phrase; empty when there is none
    bool wantStopPhrase = true;
    bool keepFillers = false;
    bool dumpWav = false;
    bool logTranscripts = false;
    bool useClipboard = false;
    bool useRecall = true;

    bool operator==(const TakeOptions&) const = default;
};

} // namespace velmot
