#pragma once

#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/sim/Faults.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace velmot::platform::sim {

// A keychain of generic passwords held in this process's memory. Tests drive it through its hooks
// (lock it, fail an operation, read the items); without a Secret Service it is also the keychain
// of the running program, and then says that its passwords are kept in memory only. Any thread.
class SimKeychain final : public Keychain {
public:
    enum class Op { copy, update, add, remove };

    struct Item {
        std::string service;
        std::string account;
        std::string data;
        Accessible accessible;
        bool operator==(const Item&) const = default;
    };

    // `storage` is what the keychain says of itself: under a simulated machine it stands for the
    // system's keychain (kept across restarts); as the program's fallback it is memory only.
    explicit SimKeychain(KeychainStorage storage = KeychainStorage::secretService);

    KeychainStatus copyPassword(std::string_view service, std::string_view account, std::string* data) override;
    KeychainStatus updatePassword(
        std::string_view service, std::string_view account, std::string_view data, Accessible accessible) override;
    KeychainStatus addPassword(
        std::string_view service, std::string_view account, std::string_view data, Accessible accessible) override;
    KeychainStatus deletePassword(std::string_view service, std::string_view account) override;
    std::optional<std::string> messageFor(KeychainStatus status) const override;
    KeychainStorage storage() const override;

    // While locked, every call answers interactionNotAllowed.
    void lock(bool locked = true);
    void setStorage(KeychainStorage storage);
    std::vector<Item> items() const;
    Faults<Op>& faults() { return faults_; }

private:
    // The status the call ends with before touching the items, if any.
    std::optional<KeychainStatus> refusal(Op op);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Item> items_;
    bool locked_ = false;
    KeychainStorage storage_;
    Faults<Op> faults_;
};

} // namespace velmot::platform::sim
