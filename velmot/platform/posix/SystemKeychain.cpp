#include "velmot/platform/posix/SystemKeychain.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/posix/SecretService.hpp"
#include "velmot/platform/sim/SimKeychain.hpp"

#include <filesystem>

namespace velmot::platform {

namespace {

// Only a bus that is already running counts: GLib would otherwise try to start one.
bool sessionBusExists()
{
    if (auto address = Environment::get("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty())
        return true;
    auto runtime = Environment::get("XDG_RUNTIME_DIR");
    std::error_code ignored;
    return runtime && !runtime->empty() && std::filesystem::exists(std::filesystem::path(*runtime) / "bus", ignored);
}

} // namespace

std::unique_ptr<Keychain> makeSystemKeychain()
{
    if (sessionBusExists())
        if (auto keychain = secretServiceKeychain())
            return keychain;
    return std::make_unique<sim::SimKeychain>(KeychainStorage::memoryOnly);
}

} // namespace velmot::platform
