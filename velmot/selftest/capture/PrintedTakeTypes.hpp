/*
 * Tells the self-check's report how to print the capture enums and the take outcome when a row
 * compares them. The enums need only a type name and a name for each value, while Outcome carries
 * data and so supplies its own text and equality. These specialisations must be visible before a
 * row first uses the types.
 */
#pragma once

#include "velmot/audio/AudioCapture.hpp"
#include "velmot/selftest/kit/PrintedForm.hpp"
#include "velmot/take/TakeSession.hpp"

// The take's and the capture's types as the self-check's report names them.

namespace velmot {

template <> struct PrintedType<AudioCapture::Liveness> {
    static constexpr std::string_view type = "AudioCapture.Liveness";
    static std::string_view name(AudioCapture::Liveness liveness) { return AudioCapture::livenessName(liveness); }
};

template <> struct PrintedType<AudioCapture::TakeVerdict> {
    static constexpr std::string_view type = "AudioCapture.TakeVerdict";
    static std::string_view name(AudioCapture::TakeVerdict verdict)
    {
        switch (verdict) {
        case AudioCapture::TakeVerdict::worked:
            return "worked";
        case AudioCapture::TakeVerdict::dead:
            return "dead";
        case AudioCapture::TakeVerdict::inconclusive:
            return "inconclusive";
        }
        // Reached only by a value outside the enumerators; a new verdict needs its own case or it
        // prints as nothing.
        return "";
    }
};

// "tap", "transcribe(realAudio: true)", "failed(velmot.TakeSession.TakeFailure.silence(peak: 0.004))".
template <> struct PrintedForm<TakeSession::Outcome> {
    using Outcome = TakeSession::Outcome;
    static std::string plain(const Outcome& outcome)
    {
        switch (outcome.kind) {
        case Outcome::Kind::tap:
            return "tap";
        case Outcome::Kind::transcribe:
            return "transcribe(realAudio: " + printed::plain(outcome.realAudio) + ")";
        case Outcome::Kind::failed:
            // The failure is printed with its own qualified type name inside the parentheses,
            // followed by its own description.
            return "failed(" + printed::qualified(std::string_view("TakeSession.TakeFailure")) + "."
                + outcome.failure.described() + ")";
        }
        return "";
    }
    static std::string quoted(const Outcome& outcome)
    {
        // Puts the qualified type in front of the plain form, so a tap reads
        // velmot.TakeSession.Outcome.tap.
        return printed::qualified(std::string_view("TakeSession.Outcome")) + "." + plain(outcome);
    }
    static bool same(const Outcome& a, const Outcome& b) { return a == b; }
};

} // namespace velmot
