/*
 * Answers keychain calls from a map keyed by service and account. Each password call first asks
 * refusal() whether the keychain is locked or a fault is set, and only then takes mutex_ to touch
 * the items. The hooks change the same state under that mutex, so calls may come from several
 * threads.
 */
#include "velmot/platform/sim/SimKeychain.hpp"

namespace velmot::platform::sim {

namespace {
std::pair<std::string, std::string> keyOf(std::string_view service, std::string_view account)
{
    return { std::string(service), std::string(account) };
}
} // namespace

SimKeychain::SimKeychain(KeychainStorage storage)
    : storage_(storage)
{
}

// The mutex is given up before the fault check, and a locked keychain answers without asking
// faults_ at all. Callers must not hold mutex_ here, since a std::mutex cannot be locked twice by
// one thread.
std::optional<KeychainStatus> SimKeychain::refusal(Op op)
{
    {
        std::lock_guard lock(mutex_);
        if (locked_)
            return KeychainStatusCode::interactionNotAllowed;
    }
    return faults_.check(op);
}

KeychainStatus SimKeychain::copyPassword(std::string_view service, std::string_view account, std::string* data)
{
    if (auto status = refusal(Op::copy))
        return *status;
    std::lock_guard lock(mutex_);
    auto it = items_.find(keyOf(service, account));
    if (it == items_.end())
        return KeychainStatusCode::itemNotFound;
    // A null `data` asks only whether the item exists; on a refusal or a missing item `*data`
    // keeps its old value.
    if (data)
        *data = it->second.data;
    return KeychainStatusCode::success;
}

KeychainStatus SimKeychain::updatePassword(
    std::string_view service, std::string_view account, std::string_view data, Accessible accessible)
{
    if (auto status = refusal(Op::update))
        return *status;
    std::lock_guard lock(mutex_);
    auto it = items_.find(keyOf(service, account));
    if (it == items_.end())
        return KeychainStatusCode::itemNotFound;
    it->second.data = std::string(data);
    it->second.accessible = accessible;
    return KeychainStatusCode::success;
}

KeychainStatus SimKeychain::addPassword(
    std::string_view service, std::string_view account, std::string_view data, Accessible accessible)
{
    if (auto status = refusal(Op::add))
        return *status;
    std::lock_guard lock(mutex_);
    // An existing item is left untouched and reported as a duplicate; replacing its data takes
    // updatePassword(), which in turn never creates an item.
    auto [it, added] = items_.try_emplace(
        keyOf(service, account), Item { std::string(service), std::string(account), std::string(data), accessible });
    return added ? KeychainStatusCode::success : KeychainStatusCode::duplicateItem;
}

KeychainStatus SimKeychain::deletePassword(std::string_view service, std::string_view account)
{
    if (auto status = refusal(Op::remove))
        return *status;
    std::lock_guard lock(mutex_);
    return items_.erase(keyOf(service, account)) ? KeychainStatusCode::success : KeychainStatusCode::itemNotFound;
}

std::optional<std::string> SimKeychain::messageFor(KeychainStatus status) const { return keychainMessage(status); }

KeychainStorage SimKeychain::storage() const
{
    std::lock_guard lock(mutex_);
    return storage_;
}

void SimKeychain::lock(bool locked)
{
    std::lock_guard guard(mutex_);
    locked_ = locked;
}

void SimKeychain::setStorage(KeychainStorage storage)
{
    std::lock_guard lock(mutex_);
    storage_ = storage;
}

std::vector<SimKeychain::Item> SimKeychain::items() const
{
    std::lock_guard lock(mutex_);
    std::vector<Item> result;
    // The map's order gives the items sorted by service, then account, whatever order they were
    // added in.
    for (const auto& [key, item] : items_)
        result.push_back(item);
    return result;
}

} // namespace velmot::platform::sim
