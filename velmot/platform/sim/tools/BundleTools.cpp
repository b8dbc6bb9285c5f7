/*
 * Copies files and folder trees and adds run-paths to executables, as two command-line tools
 * called in-process with their arguments and an error text to fill. A copy walks the source
 * recursively and picks one way for each item: recreate a link, descend into a folder, write a
 * single slice, write with holes, or copy plainly. Failures below the argument checks travel as
 * filesystem_error up to ditto, which turns them into a message and status 1.
 */
#include "velmot/platform/sim/tools/BundleTools.hpp"

#include "velmot/platform/sim/tools/Lipo.hpp"
#include "velmot/platform/sim/tools/ToolFiles.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace velmot::platform::sim {

namespace fs = std::filesystem;

namespace {

// A universal binary cut down to the slices of `archs` it has; nothing to change otherwise.
std::optional<std::string> thinned(const std::string& bytes, const std::vector<std::string>& archs)
{
    // The first name in `archs` that the binary has wins, so the order of the names matters: with
    // x86_64 then arm64, a binary holding both yields its x86_64 slice.
    for (const auto& arch : archs)
        if (auto slice = sliceOf(bytes, arch))
            return slice;
    return std::nullopt;
}

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void failed(const char* what, const fs::path& path)
{
    throw fs::filesystem_error(what, path, std::error_code(errno, std::system_category()));
}

// The file's bytes with every block that holds only zeros left as a hole, so the copy takes less
// room on disk than its length: what the file system's transparent compression amounts to here.
void copyCompressed(const fs::path& from, const fs::path& to, fs::perms mode)
{
    constexpr size_t kBlock = 4096;
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        failed("open", from);
    // O_TRUNC matters for more than length: holes are made by skipping, so old bytes of an
    // existing file would show through them. The mode given here is narrowed by the umask and
    // ignored for an existing file, so the caller sets the permissions afterwards.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (out < 0) {
        ::close(in);
        failed("open", to);
    }
    auto fail = [&](const char* what, const fs::path& path) {
        // Closing may overwrite errno, so the code is kept and put back before it is reported.
        int code = errno;
        ::close(in);
        ::close(out);
        errno = code;
        failed(what, path);
    };
    char block[kBlock];
    off_t length = 0;
    for (;;) {
        ssize_t got = ::read(in, block, kBlock);
        if (got < 0)
            fail("read", from);
        if (got == 0)
            break;
        bool empty = std::all_of(block, block + got, [](char c) { return c == 0; });
        // A block of zeros only moves the write position forward; any other block must be written
        // whole, and a short write counts as a failure.
        if (empty ? ::lseek(out, got, SEEK_CUR) < 0 : ::write(out, block, static_cast<size_t>(got)) != got)
            fail("write", to);
        length += got;
    }
    // Seeking past the end does not lengthen a file. With 10000 bytes read as 4096, 4096 and 1808,
    // a last block of zeros would leave the copy at 8192 until this sets it to 10000.
    if (::ftruncate(out, length) != 0)
        fail("truncate", to);
    ::close(in);
    // Some file systems report a failed write only at close, so the result is checked.
    if (::close(out) != 0)
        failed("close", to);
}

void copyItem(const fs::path& from, const fs::path& to, const std::vector<std::string>& archs, bool compress)
{
    // The link itself is examined, not its target, so links are recreated and a link to a folder
    // is not descended into.
    auto status = fs::symlink_status(from);
    if (fs::is_symlink(status)) {
        std::error_code ignored;
        // create_symlink fails when the name is taken, so an earlier copy is removed first.
        fs::remove(to, ignored);
        fs::create_symlink(fs::read_symlink(from), to);
        return;
    }
    if (fs::is_directory(status)) {
        fs::create_directories(to);
        fs::permissions(to, status.permissions());
        for (const auto& entry : fs::directory_iterator(from))
            copyItem(entry.path(), to / entry.path().filename(), archs, compress);
        return;
    }
    // Only a file with more than one architecture is thinned. If it has none of the named slices,
    // it falls through and is copied whole.
    if (auto found = archs.empty() ? std::nullopt : architecturesOfFile(from); found && found->size() > 1) {
        if (auto bytes = readWhole(from)) {
            if (auto slice = thinned(*bytes, archs)) {
                if (!replaceKeepingMode(to, *slice, from))
                    throw fs::filesystem_error("write", to, std::make_error_code(std::errc::io_error));
                return;
            }
        }
    }
    if (compress) {
        copyCompressed(from, to, status.permissions());
        fs::permissions(to, status.permissions());
        return;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, status.permissions());
}

} // namespace

int ditto(const std::vector<std::string>& args, std::string&, std::string& err)
{
    std::vector<std::string> archs;
    std::vector<std::string> paths;
    bool compress = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // An "--arch" at the very end has no value to take and falls through to the unknown option
        // message.
        if (args[i] == "--arch" && i + 1 < args.size())
            archs.push_back(args[++i]);
        else if (args[i] == "--hfsCompression")
            compress = true;
        else if (args[i].starts_with("-")) {
            err = "ditto: unknown option " + args[i] + "\n";
            return 1;
        } else
            paths.push_back(args[i]);
    }
    if (paths.size() != 2) {
        err = "Usage: ditto [--arch ARCH] [--hfsCompression] src dst\n";
        return 1;
    }
    std::error_code error;
    // Looks at the link itself, so a link whose target is missing can still be copied.
    if (!fs::exists(fs::symlink_status(paths[0], error))) {
        err = "ditto: " + paths[0] + ": No such file or directory\n";
        return 1;
    }
    try {
        fs::create_directories(fs::path(paths[1]).parent_path());
        copyItem(paths[0], paths[1], archs, compress);
    } catch (const fs::filesystem_error& failure) {
        err = "ditto: " + failure.path1().string() + ": " + failure.code().message() + "\n";
        return 1;
    }
    return 0;
}

int installNameTool(const std::vector<std::string>& args, std::string&, std::string& err)
{
    if (args.size() != 3 || args[0] != "-add_rpath") {
        err = "Usage: /usr/bin/install_name_tool -add_rpath <rpath> <input>\n";
        return 1;
    }
    const auto& path = args[1];
    const auto& file = args[2];
    if (!architecturesOfFile(file)) {
        err = "error: /usr/bin/install_name_tool: input file: " + file
            + " is not a Mach-O file or an archive file (or a universal file)\n";
        return 1;
    }
    // The check for a duplicate comes before the write, so a refused call leaves the file as it
    // was. A new path goes to the end of the list.
    auto paths = runPathsOfFile(file);
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) {
        err = "error: /usr/bin/install_name_tool: for: " + file + " (for architecture arm64) option \"-add_rpath "
            + path + "\" would duplicate path, file already has LC_RPATH for: " + path + "\n";
        return 1;
    }
    paths.push_back(path);
    if (!setRunPaths(file, paths)) {
        err = "error: /usr/bin/install_name_tool: can't write " + file + "\n";
        return 1;
    }
    return 0;
}

} // namespace velmot::platform::sim
