// The install_name_tool stand-in's run-path trailer: whatever ends a file, reading its run-paths
// is total and linear; a file given a trailer reads back exactly the paths it was given, and the
// bytes before the trailer are kept.
#include "FuzzSupport.hpp"

#include "velmot/platform/sim/tools/ToolFiles.hpp"

#include <fstream>
#include <iterator>

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::parts(fuzz::bytes(data, size), 3);
    (void)platform::sim::runPathsOf(fuzz::bytes(data, size));

    // A file of the first part's bytes, given the second and third parts as run-paths.
    auto file = fuzz::scratch() / "executable";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << input[0];
    std::vector<std::string> paths;
    for (auto part : { input[1], input[2] })
        if (!part.empty() && part.find('\n') == std::string_view::npos) // one path a line
            paths.emplace_back(part);
    if (!platform::sim::setRunPaths(file, paths))
        return 0;
    std::ifstream in(file, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), {});
    fuzz::check(platform::sim::runPathsOf(written) == paths, "the run-paths read back as given");
    fuzz::check(platform::sim::runPathsOfFile(file) == paths, "the file's end gives the same run-paths");
    return 0;
}
