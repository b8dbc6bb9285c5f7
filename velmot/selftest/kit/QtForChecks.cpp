#include "velmot/selftest/kit/QtForChecks.hpp"

namespace velmot {

QtForChecks::QtForChecks()
{
    if (QApplication::instance())
        return;
    platform_.emplace("QT_QPA_PLATFORM", "offscreen");
    quiet_.emplace();
    app_.emplace(argc_, argv_);
}

} // namespace velmot
