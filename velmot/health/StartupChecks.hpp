#pragma once

#include "velmot/health/DoctorReport.hpp"

#include <iosfwd>

namespace velmot {

// The agent started by hand runs the doctor's checks and shows the whole report only when one
// failed, framed by two lines on `err`; it starts anyway. Nothing runs with `skipDoctor`.
void reportStartupChecks(DoctorReport& doctor, const Hotkey& hotkey, const std::optional<std::string>& deviceUID,
    bool skipDoctor, std::ostream& out, std::ostream& err);

} // namespace velmot
