#include "velmot/platform/sim/SimApplication.hpp"

#include "velmot/platform/NotificationNames.hpp"

namespace velmot::platform::sim {

SimApplication::SimApplication(RunLoop& loop, NotificationCenter& appCenter)
    : loop_(loop)
    , appCenter_(appCenter)
{
}

void SimApplication::terminate()
{
    ++terminated_;
    appCenter_.post({ std::string(names::applicationWillTerminate), nullptr, {} });
    loop_.quit();
}

int SimApplication::runModalAlert(const AlertSpec& alert)
{
    alertsShown_.push_back(alert);
    if (answers_.empty())
        return 0;
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

} // namespace velmot::platform::sim
