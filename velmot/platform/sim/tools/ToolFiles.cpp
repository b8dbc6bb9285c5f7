/*
 * Reads and replaces whole files, and keeps a list of run-paths at a file's end. That trailer is
 * the paths, one per line, then a footer of an eight-byte little-endian length and an eight-byte
 * magic. Reading checks the footer first and trusts the length only when the file is long enough
 * for it; writing cuts the earlier trailer before it appends the new one, so the footer is again
 * the last thing in the file.
 */
#include "velmot/platform/sim/tools/ToolFiles.hpp"

#include "velmot/platform/ByteOrder.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmot::platform::sim {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrailerMagic = "VLMRPATH";
// Eight bytes of length and the eight of the magic; the fixed offsets below depend on both sizes.
constexpr size_t kFooter = 16;

// Where the trailer's payload starts and how long it is; nothing without a trailer.
std::optional<std::pair<size_t, size_t>> trailer(std::string_view bytes)
{
    // The size is tested first, since the subtraction would wrap around on a shorter input.
    if (bytes.size() < kFooter || bytes.substr(bytes.size() - kTrailerMagic.size()) != kTrailerMagic)
        return std::nullopt;
    uint64_t length = *numberAt(bytes, bytes.size() - kFooter, 8, ByteOrder::little);
    // A length reaching past the front of the file counts as no trailer. With 1000 bytes and a
    // length of 20, the payload starts at 964.
    if (length > bytes.size() - kFooter)
        return std::nullopt;
    return std::pair { bytes.size() - kFooter - length, static_cast<size_t>(length) };
}

} // namespace

std::optional<std::string> readWhole(const fs::path& file)
{
    std::error_code error;
    auto size = fs::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    // On an error `size` is no usable length, so this comes before the allocation.
    if (error || !in)
        return std::nullopt;
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // A file that shrank after it was measured gives a short read, which counts as a failure.
    if (static_cast<uintmax_t>(in.gcount()) != size)
        return std::nullopt;
    return bytes;
}

bool replaceKeepingMode(const fs::path& target, std::string_view bytes, const fs::path& modeOf)
{
    struct stat facts {};
    // Read before the write, because `modeOf` may be `target` itself. The mask keeps the setuid,
    // setgid and sticky bits too.
    mode_t mode = ::stat(modeOf.c_str(), &facts) == 0 ? (facts.st_mode & 07777) : 0644;
    try {
        // The shared replace leaves the file owner-only; the tool's file then takes the mode it had.
        PrivateFile::write(bytes, target, PrivateFile::Access::ownerOnly);
    } catch (const std::exception&) {
        return false;
    }
    return ::chmod(target.c_str(), mode) == 0;
}

std::vector<std::string> runPathsOf(std::string_view bytes)
{
    auto found = trailer(bytes);
    if (!found)
        return {};
    auto payload = bytes.substr(found->first, found->second);
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < payload.size()) {
        size_t end = payload.find('\n', start);
        if (end == std::string_view::npos)
            end = payload.size();
        // Empty lines are skipped, and a last line without a newline still counts: "a\n\nb" gives
        // a and b.
        if (end > start)
            paths.emplace_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

namespace {

// The file's last `count` bytes (fewer for a shorter file).
std::optional<std::string> tailOf(const fs::path& file, uint64_t count, uint64_t& size)
{
    std::error_code error;
    size = fs::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    if (error || !in)
        return std::nullopt;
    count = std::min(count, size);
    in.seekg(static_cast<std::streamoff>(size - count));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    if (static_cast<uint64_t>(in.gcount()) != count)
        return std::nullopt;
    return bytes;
}

// The trailer's whole length at the end of the file, 0 without one.
std::optional<uint64_t> trailerLength(const fs::path& file, uint64_t& size)
{
    auto footer = tailOf(file, kFooter, size);
    if (!footer)
        return std::nullopt;
    // Zero and nothing differ: zero lets setRunPaths append to a file without a trailer, nothing
    // makes it give up.
    if (footer->size() < kFooter || footer->substr(8) != kTrailerMagic)
        return uint64_t { 0 };
    uint64_t length = *numberAt(*footer, 0, 8, ByteOrder::little);
    if (length > size - kFooter)
        return uint64_t { 0 };
    return length + kFooter;
}

} // namespace

std::vector<std::string> runPathsOfFile(const fs::path& file)
{
    uint64_t size = 0;
    auto length = trailerLength(file, size);
    if (!length || *length == 0)
        return {};
    // The tail is exactly the trailer, so the in-memory parser can take it as a whole file.
    auto tail = tailOf(file, *length, size);
    return tail ? runPathsOf(*tail) : std::vector<std::string> {};
}

bool setRunPaths(const fs::path& file, const std::vector<std::string>& paths)
{
    uint64_t size = 0;
    auto length = trailerLength(file, size);
    if (!length)
        return false;
    std::string payload;
    for (const auto& path : paths)
        payload += path + "\n";
    // Taken before the footer is added, as `payload` grows in the loop. The paths /a and /bc make
    // 7 bytes of text and a trailer of 23.
    uint64_t textLength = payload.size();
    for (size_t i = 0; i < 8; ++i)
        payload += static_cast<char>((textLength >> (8 * i)) & 0xff);
    payload += kTrailerMagic;
    std::error_code error;
    fs::resize_file(file, size - *length, error);
    if (error)
        return false;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    // Closing flushes the buffer, so a late write error still shows in the result.
    out.close();
    return static_cast<bool>(out);
}

} // namespace velmot::platform::sim
