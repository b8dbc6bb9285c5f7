#include "velmot/lifecycle/Install.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/posix/ProcessBundle.hpp"
#include "velmot/selftest/ScratchFiles.hpp"
#include "velmot/selftest/ScratchFolder.hpp"
#include "velmot/selftest/SelfTest.hpp"

namespace velmot {

namespace {

void putBigEndian(std::string& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

// A universal Mach-O of an Intel and an Apple-silicon slice, each a bare 64-bit header. This
// machine's own binaries read as arm64 alone, so one that carries more has to be made.
std::string universalBinary()
{
    struct Slice {
        uint32_t cpuType, cpuSubtype;
    };
    constexpr Slice slices[] = { { 0x01000007, 3 }, { 0x0100000c, 0 } }; // x86_64, arm64
    std::string bytes(8 + 20 * std::size(slices), '\0');
    putBigEndian(bytes, 0, 0xcafebabe);
    putBigEndian(bytes, 4, std::size(slices));
    for (size_t i = 0; i < std::size(slices); ++i) {
        std::string thin(64, '\0');
        const uint32_t header[] = { 0xfeedfacf, slices[i].cpuType, slices[i].cpuSubtype };
        for (size_t word = 0; word < 3; ++word)
            for (size_t b = 0; b < 4; ++b)
                thin[4 * word + b] = static_cast<char>((header[word] >> (8 * b)) & 0xff); // little-endian
        const size_t at = 8 + 20 * i;
        putBigEndian(bytes, at, slices[i].cpuType);
        putBigEndian(bytes, at + 4, slices[i].cpuSubtype);
        putBigEndian(bytes, at + 8, static_cast<uint32_t>(bytes.size()));
        putBigEndian(bytes, at + 12, static_cast<uint32_t>(thin.size()));
        bytes += thin;
    }
    return bytes;
}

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

    ScratchFiles::write(folder.path() / "ls", universalBinary());
    std::vector<bool> caught;
    for (const auto& entry : Install::nonArm64Binaries(tools, folder.path()))
        caught.push_back(entry.find("/ls: ") != std::string::npos);
    checks.expect(caught, { true }, "a binary that is not arm64 alone is caught");
}

} // namespace velmot
