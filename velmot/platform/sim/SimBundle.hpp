#pragma once

#include "velmot/platform/Bundle.hpp"

#include <mutex>

namespace velmot::platform::sim {

// The program's bundle as a test places it: a bare executable unless the test moves it into an
// app bundle or onto another volume. Any thread.
class SimBundle final : public Bundle {
public:
    SimBundle();

    std::optional<std::string> identifier() const override { return std::string(kBundleIdentifier); }
    std::filesystem::path bundlePath() const override;
    std::optional<std::filesystem::path> executablePath() const override;
    PropertyValue info(std::string_view key) const override;
    PropertyDict infoDictionary() const override;

    // Puts the executable at `executable`; the bundle path follows the rule the real bundle uses.
    void setExecutable(std::optional<std::filesystem::path> executable);
    void setInfo(std::string key, PropertyValue value);

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> executable_;
    std::filesystem::path bundlePath_;
    PropertyDict info_;
};

} // namespace velmot::platform::sim
