#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace velmot {

// The newest part of a run of samples that only grows (a take being recorded): what arrived from
// index `from` on, reaching further back where needed to hold the newest `keep` samples. A reader
// that looks again and again then copies what is new and what it keeps, never the whole run.
struct SampleTail {
    size_t start = 0; // index of samples.front() in the whole run
    std::vector<float> samples;

    // The whole run's length when the tail was taken.
    size_t end() const { return start + samples.size(); }

    static SampleTail of(std::span<const float> all, size_t from, size_t keep);
};

} // namespace velmot
