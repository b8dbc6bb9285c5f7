/*
 * Checks the shortest recording a transcriber accepts by calling a validator that throws on too
 * few samples, passed in as a parameter so that the same rows can test another one.
 */
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/selftest/kit/SectionRules.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <fmt/format.h>

namespace velmot {

void SectionRules::parakeetInput(Checks& checks, const SampleCount& validate)
{
    checks.heading("ParakeetTranscriber.validateSampleCount");
    // At 16 kHz, 0.3 s is 4800 samples, so 4799 is the largest count that must be refused and 4800
    // the smallest that must pass.
    for (size_t count : { 0, 1440, 4799 }) {
        try {
            validate(count);
            // Reached only when validate returns without throwing, so it records a failed row.
            checks.expect(false, true, fmt::format("rejects {} samples before loading a model", count));
        } catch (const std::exception& error) {
            checks.expect(std::string_view(error.what()).find("0.3") != std::string_view::npos, true,
                "explains the minimum recording duration");
        }
    }
    for (size_t count : { 4800, 16000 }) {
        try {
            validate(count);
            checks.expect(true, true, fmt::format("accepts {} samples without a volume threshold", count));
        } catch (const std::exception&) {
            checks.expect(false, true, fmt::format("accepts {} samples", count));
        }
    }
}

void SelfTest::parakeetInput(Checks& checks)
{
    SectionRules::parakeetInput(checks, ParakeetTranscriber::validateSampleCount);
}

} // namespace velmot
