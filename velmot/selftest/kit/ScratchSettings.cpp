/*
 * Points VELMOT_CONFIG into a scratch folder; the folder's path is settled first because the
 * variable's value is built from it.
 */
#include "velmot/selftest/kit/ScratchSettings.hpp"

#include "velmot/selftest/kit/ScratchFolder.hpp"

#include <string>

namespace velmot {

ScratchSettings::ScratchSettings(std::string_view prefix)
    : folder_(scratchPath(prefix))
    , config_("VELMOT_CONFIG", (folder_.path() / "config.json").string())
{
}

} // namespace velmot
