#pragma once

#include "velmot/platform/Bundle.hpp"

namespace velmot::platform::posix {

// The running executable's own bundle, found from /proc/self/exe once. Inside an app bundle the
// information list is the bundle's Info.plist; otherwise it is the one built into the program.
class ProcessBundle final : public Bundle {
public:
    ProcessBundle();
    // The bundle of an executable at `executable` (tests).
    explicit ProcessBundle(std::optional<std::filesystem::path> executable);

    std::optional<std::string> identifier() const override { return std::string(kBundleIdentifier); }
    std::filesystem::path bundlePath() const override { return bundlePath_; }
    std::optional<std::filesystem::path> executablePath() const override { return executable_; }
    PropertyValue info(std::string_view key) const override;
    PropertyDict infoDictionary() const override { return info_; }

private:
    std::optional<std::filesystem::path> executable_;
    std::filesystem::path bundlePath_;
    PropertyDict info_;
};

} // namespace velmot::platform::posix
