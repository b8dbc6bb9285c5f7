/*
 * Names the architectures in a file's header and cuts single slices out of universal files.
 * slicesOf is the one parser of the universal header, and both the name lookup and the thinning
 * rely on its bounds checks. architecturesOf tries that parser first, then ELF, then a thin Mach-O
 * header in either byte order. When the parser refuses a file, lipo looks at the magic number
 * alone to tell a malformed universal file from one of another kind, and words its error
 * accordingly.
 */
#include "velmot/platform/sim/tools/Lipo.hpp"

#include "velmot/platform/ByteOrder.hpp"
#include "velmot/platform/sim/tools/ToolFiles.hpp"

#include <fmt/format.h>

#include <fstream>

namespace velmot::platform::sim {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFatMagic = 0xcafebabe;
constexpr uint32_t kFatMagic64 = 0xcafebabf;
constexpr uint32_t kMachMagic = 0xfeedface;
constexpr uint32_t kMachMagic64 = 0xfeedfacf;
// More slices than any real universal file holds: a Java class file shares the magic number.
constexpr uint32_t kMostSlices = 30;

constexpr uint16_t kElfX86_64 = 62;
constexpr uint16_t kElfAarch64 = 183;
#if defined(__aarch64__)
// The machine this code is built for decides which ELF number elfName reports as arm64.
constexpr uint16_t kOwnMachine = kElfAarch64;
#else
constexpr uint16_t kOwnMachine = kElfX86_64;
#endif

uint64_t number(std::string_view bytes, size_t at, size_t width, bool bigEndian)
{
    // A field outside the bytes reads as 0 instead of failing, so callers check lengths first
    // where 0 would mislead.
    return numberAt(bytes, at, width, bigEndian ? ByteOrder::big : ByteOrder::little).value_or(0);
}

std::string machName(uint32_t type, uint32_t subtype)
{
    // The top byte is dropped before the subtypes are compared: 0x80000002 becomes 2 and still
    // names arm64e.
    subtype &= 0x00ffffff;
    switch (type) {
    case 0x0100000c:
        return subtype == 2 ? "arm64e" : "arm64";
    case 0x0200000c:
        return "arm64_32";
    case 0x01000007:
        return subtype == 8 ? "x86_64h" : "x86_64";
    case 7:
        return "i386";
    case 12:
        switch (subtype) {
        case 6:
            return "armv6";
        case 9:
            return "armv7";
        case 11:
            return "armv7s";
        case 12:
            return "armv7k";
        default:
            return "arm";
        }
    case 18:
        return "ppc";
    case 0x01000012:
        return "ppc64";
    default:
        return fmt::format("(cputype ({}) cpusubtype ({}))", type, subtype);
    }
}

std::string elfName(uint16_t machine)
{
    // This test has to precede the switch, which would give the same number its real name. On an
    // x86-64 build 62 reads as arm64 and 183 as aarch64; on an aarch64 build 183 reads as arm64
    // and 62 as x86_64.
    if (machine == kOwnMachine)
        return "arm64";
    switch (machine) {
    case kElfX86_64:
        return "x86_64";
    case kElfAarch64:
        return "aarch64";
    case 3:
        return "i386";
    case 40:
        return "arm";
    case 243:
        return "riscv";
    case 21:
        return "ppc64";
    default:
        return fmt::format("elf-machine-{}", machine);
    }
}

// A range of the universal file, counted from the file's start. slicesOf hands it out only once
// the range is known to be non-empty and inside the file.
struct Slice {
    std::string arch;
    uint64_t offset;
    uint64_t size;
};

// The slices of a universal file; nothing when `head` is not one.
std::optional<std::vector<Slice>> slicesOf(std::string_view head, uint64_t fileSize)
{
    if (head.size() < 8)
        return std::nullopt;
    // The universal header is read big-endian whatever the byte order of the slices inside.
    auto magic = static_cast<uint32_t>(number(head, 0, 4, true));
    if (magic != kFatMagic && magic != kFatMagic64)
        return std::nullopt;
    bool wide = magic == kFatMagic64;
    auto count = static_cast<uint32_t>(number(head, 4, 4, true));
    size_t entry = wide ? 32 : 20;
    // The whole table must be present in `head`: two slices in the 32-bit form need 8 + 2 * 20 =
    // 48 bytes. The limit on the count also turns away a Java class file, whose version number
    // stands in these four bytes and reads as, say, 52.
    if (count == 0 || count > kMostSlices || head.size() < 8 + count * entry)
        return std::nullopt;
    std::vector<Slice> slices;
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = 8 + i * entry;
        auto type = static_cast<uint32_t>(number(head, at, 4, true));
        auto subtype = static_cast<uint32_t>(number(head, at + 4, 4, true));
        uint64_t offset = number(head, at + 8, wide ? 8 : 4, true);
        // In the wide form the offset takes 8 bytes, which moves the size from 12 to 16. The test
        // below compares the offset with the file size before subtracting, so the subtraction
        // cannot wrap around.
        uint64_t size = number(head, at + (wide ? 16 : 12), wide ? 8 : 4, true);
        // A slice with no bytes, or one that starts inside the header, is no slice.
        if (size == 0 || offset < 8 + count * entry || offset > fileSize || size > fileSize - offset)
            return std::nullopt;
        slices.push_back({ machName(type, subtype), offset, size });
    }
    return slices;
}

// Looks at the magic number alone, so it also accepts files that slicesOf refuses; the error
// messages depend on that difference.
bool startsUniversal(std::string_view head)
{
    if (head.size() < 4)
        return false;
    auto magic = static_cast<uint32_t>(number(head, 0, 4, true));
    return magic == kFatMagic || magic == kFatMagic64;
}

// Gives fewer than four bytes for a shorter file and none for one that cannot be opened;
// startsUniversal answers no to both.
std::string magicOf(const fs::path& file)
{
    std::string magic(4, '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(magic.data(), static_cast<std::streamsize>(magic.size()));
    magic.resize(static_cast<size_t>(in.gcount()));
    return magic;
}

std::string malformed(const std::string& file)
{
    return "fatal error: /usr/bin/lipo: truncated or malformed fat file (a slice is empty, overlaps the header "
           "or runs past the end): "
        + file + "\n";
}

} // namespace

std::optional<std::vector<std::string>> architecturesOf(std::string_view head, uint64_t fileSize)
{
    // `head` may be just the start of the file, so the slices are checked against `fileSize` and
    // not against the length of `head`.
    if (auto slices = slicesOf(head, fileSize)) {
        std::vector<std::string> names;
        for (const auto& slice : *slices)
            names.push_back(slice.arch);
        return names;
    }
    // The literal is split because the E would otherwise be taken as another hex digit of the
    // escape. Twenty bytes are needed to reach the end of the machine field at 18, and the byte at
    // 5 gives its byte order.
    if (head.size() >= 20 && head.substr(0, 4) == "\x7f" "ELF") {
        bool bigEndian = head[5] == 2;
        return std::vector<std::string> { elfName(static_cast<uint16_t>(number(head, 18, 2, bigEndian))) };
    }
    if (head.size() >= 12) {
        // The order in which the magic number matches is also the order of the type and subtype. A
        // universal file that slicesOf refused matches in neither and ends with no result.
        for (bool bigEndian : { false, true }) {
            auto magic = static_cast<uint32_t>(number(head, 0, 4, bigEndian));
            if (magic == kMachMagic || magic == kMachMagic64)
                return std::vector<std::string> { machName(static_cast<uint32_t>(number(head, 4, 4, bigEndian)),
                    static_cast<uint32_t>(number(head, 8, 4, bigEndian))) };
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> architecturesOfFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The largest table slicesOf accepts takes 8 + 30 * 32 = 968 bytes, so this much always covers
    // it. For a shorter file the read fails, but gcount still tells how many bytes arrived.
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    std::error_code error;
    auto size = fs::file_size(file, error);
    if (error)
        return std::nullopt;
    return architecturesOf(head, size);
}

std::optional<std::string> sliceOf(std::string_view bytes, std::string_view arch)
{
    auto slices = slicesOf(bytes, bytes.size());
    if (!slices)
        return std::nullopt;
    // The first slice of that name wins if there are several. The range needs no check here, since
    // slicesOf was given the full length of `bytes`.
    for (const auto& slice : *slices)
        if (slice.arch == arch)
            return std::string(bytes.substr(slice.offset, slice.size));
    return std::nullopt;
}

int lipo(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    if (args.size() == 2 && args[0] == "-archs") {
        auto names = architecturesOfFile(args[1]);
        // The file's start is read a second time only after the lookup has failed, to choose
        // between the two messages.
        if (!names && startsUniversal(magicOf(args[1]))) {
            err = malformed(args[1]);
            return 1;
        }
        if (!names) {
            err = "fatal error: /usr/bin/lipo: can't figure out the architecture type of: " + args[1] + "\n";
            return 1;
        }
        out = fmt::format("{}\n", fmt::join(*names, " "));
        return 0;
    }
    if (args.size() == 5 && args[1] == "-thin" && args[3] == "-output") {
        const auto& input = args[0];
        const auto& arch = args[2];
        auto bytes = readWhole(input);
        if (!bytes) {
            err = "fatal error: /usr/bin/lipo: can't open input file: " + input + " (No such file or directory)\n";
            return 1;
        }
        // This parse just picks the right error; sliceOf parses again, so its empty result below
        // can only mean that the architecture is not there.
        if (!slicesOf(*bytes, bytes->size())) {
            if (startsUniversal(*bytes)) {
                err = malformed(input);
                return 1;
            }
            err = "fatal error: /usr/bin/lipo: input file (" + input
                + ") must be a fat file when the -thin option is specified\n";
            return 1;
        }
        auto slice = sliceOf(*bytes, arch);
        if (!slice) {
            err = "fatal error: /usr/bin/lipo: fat input file (" + input
                + ") does not contain the specified architecture (" + arch + ") to thin it to\n";
            return 1;
        }
        if (!replaceKeepingMode(args[4], *slice, input)) {
            err = "fatal error: /usr/bin/lipo: can't create output file: " + args[4] + "\n";
            return 1;
        }
        return 0;
    }
    err = "fatal error: /usr/bin/lipo: one of -archs or -thin <arch_type> -output <file> must be specified\n";
    return 1;
}

} // namespace velmot::platform::sim
