/*
 * Checks that sanitize drops bracketed, parenthesised, <|...|> and starred annotations and returns
 * the speech left with single spaces between words, or an empty string when none is left.
 */
#include "velmot/models/WhisperTranscriber.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

void SelfTest::whisperSanitize(Checks& checks)
{
    checks.heading("WhisperTranscriber.sanitize");
    checks.expect(WhisperTranscriber::sanitize("[BLANK_AUDIO] hello (silence) world <|nospeech|> *background noise*"),
        "hello world", "strips every non-speech token shape");
    checks.expect(WhisperTranscriber::sanitize("[BLANK_AUDIO]"), "", "silence alone becomes empty text");
    checks.expect(WhisperTranscriber::sanitize("   "), "", "whitespace alone becomes empty text");
}

} // namespace velmot
