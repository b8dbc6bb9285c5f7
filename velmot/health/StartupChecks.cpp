#include "velmot/health/StartupChecks.hpp"

#include <ostream>

namespace velmot {

void reportStartupChecks(DoctorReport& doctor, const Hotkey& hotkey, const std::optional<std::string>& deviceUID,
    bool skipDoctor, std::ostream& out, std::ostream& err)
{
    if (skipDoctor)
        return;
    auto checks = doctor.run(hotkey, deviceUID);
    if (!DoctorReport::anyFailed(checks))
        return;
    err << "startup checks reported problems:\n" << std::flush;
    doctor.print(checks, out);
    // Through a pipe the report must stand before the closing line.
    out.flush();
    err << "\nstarting anyway — the menu bar shows what is missing\n" << std::flush;
}

} // namespace velmot
