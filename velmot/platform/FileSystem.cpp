/*
 * Keeps the object's fault plan installed from construction to destruction, which relies on
 * faults_ being declared before installed_.
 */
#include "velmot/platform/FileSystem.hpp"

namespace velmot::platform {

FileSystem::FileSystem()
    : installed_(faults_)
{
}

FileSystem::~FileSystem() = default;

} // namespace velmot::platform
