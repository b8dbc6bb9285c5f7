#pragma once

#include "velmot/platform/UserDefaults.hpp"
#include "velmot/platform/sim/Faults.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace velmot::platform::sim {

// User defaults kept in memory. A failed write leaves the stored values as they were, silently,
// and the change holds for get() as the system's defaults hold it, until a write succeeds and
// stores it too. Any thread.
class SimUserDefaults final : public UserDefaults {
public:
    enum class Op { write };

    PropertyValue get(std::string_view key) override;
    void set(std::string_view key, PropertyValue value) override;
    void remove(std::string_view key) override;
    void removePersistentDomain(std::string_view domain) override;

    // The simulated system's own view, without side effects: what was stored, not what is held.
    PropertyDict values() const;
    int writes() const;
    // The domains asked to be removed, in order.
    std::vector<std::string> removedDomains() const;
    Faults<Op>& faults() { return faults_; }

private:
    mutable std::mutex mutex_;
    PropertyDict values_;
    // Changes not stored, by key; an absent value is a removal.
    PropertyDict held_;
    int writes_ = 0;
    std::vector<std::string> removedDomains_;
    Faults<Op> faults_;
};

} // namespace velmot::platform::sim
