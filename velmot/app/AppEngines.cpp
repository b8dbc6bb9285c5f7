/*
 * Gathers the process-wide speech, file system and clock objects into one set of engines, with the
 * model move and the oMLX link as callbacks.
 */
#include "velmot/app/AppEngines.hpp"

#include "velmot/app/sim/AppSpeech.hpp"
#include "velmot/models/ModelMove.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/posix/AppServices.hpp"

#include <mutex>

namespace velmot {

TranscriberEngines appEngines()
{
    auto& speech = platform::sim::appSpeech();
    return { speech, speech, platform::sim::appFileSystem(), platform::sim::appClock(),
        [] {
            // Static, so every copy of the callback shares it; a move that threw would leave it
            // unset for another try.
            static std::once_flag moved;
            std::call_once(moved, [] { ModelMove(platform::Environment::home(), platform::sim::appFileSystem()).runLogged(); });
        },
        {}, [] { return OMLX::Link { platform::appHttp().noRedirects(), platform::appKeychain() }; }, {} };
}

} // namespace velmot
