#pragma once

#include <string>
#include <vector>

namespace velmot::platform::sim {

// Stand-in for the system's `iconutil`: `iconutil -c icns [-o FILE] NAME.iconset` packs the
// iconset's PNG images (icon_16x16.png … icon_512x512@2x.png, each its own pixel size) into one
// .icns file, FILE or NAME.icns beside the iconset. Returns the exit status; complaints go to
// `err`, one line each.
int iconutil(const std::vector<std::string>& args, std::string& err);

} // namespace velmot::platform::sim
