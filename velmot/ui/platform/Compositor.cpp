#include "velmot/ui/platform/Compositor.hpp"

#include "velmot/ui/platform/WindowManager.hpp"

namespace velmot::platform {

bool compositorRuns()
{
    // Away from X11 a Wayland desktop composites, and the offscreen platform draws on no screen.
    return screenSelectionOwned("_NET_WM_CM_S").value_or(true);
}

} // namespace velmot::platform
