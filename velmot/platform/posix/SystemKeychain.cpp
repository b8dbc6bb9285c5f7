#include "velmot/platform/posix/SystemKeychain.hpp"

#include "velmot/platform/posix/SecretService.hpp"
#include "velmot/platform/posix/SessionBus.hpp"
#include "velmot/platform/sim/SimKeychain.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmot::platform {

namespace {

// The Secret Service is asked on a thread of its own: a bus that accepts and never answers must
// not hold the keychain's maker (the agent's start). A call waits for the answer, which comes
// within the question's few seconds; a keychain dropped before it ends the question.
class AskedKeychain final : public Keychain {
public:
    AskedKeychain()
        : question_([this](std::stop_token stop) { settle(ask(stop)); })
    {
    }

    KeychainStatus copyPassword(std::string_view service, std::string_view account, std::string* data) override
    {
        return answer().copyPassword(service, account, data);
    }
    KeychainStatus updatePassword(
        std::string_view service, std::string_view account, std::string_view data, Accessible accessible) override
    {
        return answer().updatePassword(service, account, data, accessible);
    }
    KeychainStatus addPassword(
        std::string_view service, std::string_view account, std::string_view data, Accessible accessible) override
    {
        return answer().addPassword(service, account, data, accessible);
    }
    KeychainStatus deletePassword(std::string_view service, std::string_view account) override
    {
        return answer().deletePassword(service, account);
    }
    std::optional<std::string> messageFor(KeychainStatus status) const override { return answer().messageFor(status); }
    KeychainStorage storage() const override { return answer().storage(); }

private:
    // Only a bus that is already running is asked: GLib would otherwise try to start one.
    static std::unique_ptr<Keychain> ask(std::stop_token stop)
    {
        if (posix::SessionBus::address())
            if (auto keychain = secretServiceKeychain(stop))
                return keychain;
        return std::make_unique<sim::SimKeychain>(KeychainStorage::memoryOnly);
    }

    void settle(std::unique_ptr<Keychain> keychain)
    {
        {
            std::lock_guard guard(mutex_);
            keychain_ = std::move(keychain);
        }
        settled_.notify_all();
    }

    Keychain& answer() const
    {
        std::unique_lock guard(mutex_);
        settled_.wait(guard, [this] { return keychain_ != nullptr; });
        return *keychain_;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable settled_;
    std::unique_ptr<Keychain> keychain_;
    // Last: it goes (asked to stop, then joined) before what it fills.
    std::jthread question_;
};

} // namespace

std::unique_ptr<Keychain> makeSystemKeychain() { return std::make_unique<AskedKeychain>(); }

} // namespace velmot::platform
