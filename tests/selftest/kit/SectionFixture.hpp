#pragma once

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmot::test {

// A simulated machine whose temporary folder is a fresh one in its home, so a test can see that
// a section leaves no scratch folder behind.
class SectionFixture : public ::testing::Test {
protected:
    SectionFixture() { std::filesystem::create_directories(temporary_); }

    bool nothingLeftBehind() const { return std::filesystem::is_empty(temporary_); }

    platform::sim::SimEnvironment env_;
    std::filesystem::path temporary_ = env_.home() / "tmp";
    platform::ScopedEnv tmpdir_ { "TMPDIR", temporary_.string() };
};

// The group lines of a report: each line that follows an empty line.
inline std::vector<std::string> groupLines(const std::string& text)
{
    std::vector<std::string> found;
    for (size_t at = 0; (at = text.find("\n\n", at)) != std::string::npos; at += 2)
        found.push_back(text.substr(at + 2, text.find('\n', at + 2) - at - 2));
    return found;
}

} // namespace velmot::test
