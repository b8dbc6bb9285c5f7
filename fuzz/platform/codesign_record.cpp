// The signature record beside a signed file as a broken disk or another tool may leave it: reading
// it never throws, and verifying the file over it fails cleanly.
#include "FuzzSupport.hpp"

#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/tools/Codesign.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto item = [] {
        auto file = fuzz::scratch() / "tool";
        PrivateFile::write("signed bytes", file);
        std::filesystem::create_directories(platform::sim::signatureFileOf(file).parent_path());
        return file;
    }();
    PrivateFile::write(fuzz::bytes(data, size), platform::sim::signatureFileOf(item));

    (void)platform::sim::signatureOf(item);
    std::string out, err;
    int status = platform::sim::codesign({ "--verify", "--strict", item.string() }, out, err);
    fuzz::check(status == 0 || status == 1, "verifying answers valid or not");
    fuzz::check(status == 0 || !err.empty(), "a failed verification says why");
    return 0;
}
