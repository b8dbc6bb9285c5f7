#pragma once

#include <string>
#include <vector>

namespace velmot::platform::sim {

// Stand-in for the system's `ditto`: `ditto [--arch ARCH]... SRC DST` copies the file or the
// folder's tree at SRC to DST, keeping symbolic links and permission bits; with --arch, a
// universal binary keeps only the slices named (when it has one of them); with --hfsCompression,
// every block of zeros in a copied file is stored as a hole, so the copy takes less room.
int ditto(const std::vector<std::string>& args, std::string& out, std::string& err);

// Stand-in for the system's `install_name_tool`: `install_name_tool -add_rpath PATH EXE` gives
// the executable a run-path; one it already has "would duplicate path".
int installNameTool(const std::vector<std::string>& args, std::string& out, std::string& err);

} // namespace velmot::platform::sim
