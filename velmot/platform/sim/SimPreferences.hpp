#pragma once

#include "velmot/platform/SystemPreferences.hpp"
#include "velmot/platform/sim/Faults.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace velmot::platform::sim {

// Preference domains of the simulated machine. Values a test writes stand for another process
// writing them: a reader sees them only after synchronising the domain. Any thread.
class SimPreferences final : public SystemPreferences {
public:
    enum class Op { copyValue }; // a failed read answers absent, as an unreadable domain does

    static constexpr std::string_view kUniversalAccess = "com.apple.universalaccess";
    static constexpr std::string_view kStickyKey = "stickyKey";

    void synchronize(std::string_view domain) override;
    PropertyValue copyValue(std::string_view domain, std::string_view key) override;

    // Written as another process would; absent removes the key.
    void value(std::string_view domain, std::string_view key, PropertyValue value);
    void stickyKeys(bool on) { value(kUniversalAccess, kStickyKey, on); }

    int reads(std::string_view domain, std::string_view key) const;
    Faults<Op>& faults() { return faults_; }

private:
    using Key = std::pair<std::string, std::string>;

    mutable std::mutex mutex_;
    std::map<Key, PropertyValue> committed_;
    std::map<Key, PropertyValue> pending_;
    std::map<Key, int> reads_;
    Faults<Op> faults_;
};

} // namespace velmot::platform::sim
