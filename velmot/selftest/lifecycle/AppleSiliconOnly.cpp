#include "velmot/lifecycle/Install.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/posix/ProcessBundle.hpp"
#include "velmot/platform/sim/tools/MachO.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

namespace {

// The running executable in `folder` as "velmot". A link serves where the file system allows
// one: the check only reads it, and a copy of a large executable takes a while.
void placeOwnExecutable(const std::filesystem::path& folder)
{
    auto own = platform::posix::ProcessBundle().executablePath();
    if (!own)
        throw PosixError("can't find the running executable", ENOENT);
    std::error_code error;
    std::filesystem::create_hard_link(*own, folder / "velmot", error);
    if (!error)
        return;
    std::filesystem::copy_file(*own, folder / "velmot", error);
    if (error)
        throw PosixError("can't copy " + own->string() + " into " + folder.string(), error.value());
}

} // namespace

void SelfTest::appleSiliconOnly(Checks& checks, platform::ToolRunner& tools)
{
    checks.heading("Install.nonArm64Binaries");
    const ScratchFolder folder("velmot-arch-");
    ScratchFiles::write(folder.path() / "notes.txt", "not a binary");
    checks.expect(static_cast<int64_t>(Install::nonArm64Binaries(tools, folder.path()).size()), 1,
        "no binary at all is not a pass");

    placeOwnExecutable(folder.path());
    checks.expect(Install::nonArm64Binaries(tools, folder.path()), {}, "arm64 alone passes, text is skipped");

    // This machine's own binaries read as arm64 alone, so one that carries more is made.
    ScratchFiles::write(folder.path() / "ls", platform::sim::universalMachO({ platform::sim::kX86_64, platform::sim::kArm64 }));
    std::vector<bool> caught;
    for (const auto& entry : Install::nonArm64Binaries(tools, folder.path()))
        caught.push_back(entry.find("/ls: ") != std::string::npos);
    checks.expect(caught, { true }, "a binary that is not arm64 alone is caught");
}

} // namespace velmot
