/*
 * Holds one session factory and one keychain per process in function-local statics, which C++
 * initializes once even when threads race to the first call.
 */
#include "velmot/platform/posix/AppServices.hpp"

#include "velmot/platform/posix/NetworkTransport.hpp"
#include "velmot/platform/posix/SystemKeychain.hpp"

namespace velmot::platform {

HttpSessionFactory& appHttp()
{
    static HttpSessionFactory factory(makeNetworkTransport);
    return factory;
}

Keychain& appKeychain()
{
    static const std::unique_ptr<Keychain> keychain = makeSystemKeychain();
    return *keychain;
}

} // namespace velmot::platform
