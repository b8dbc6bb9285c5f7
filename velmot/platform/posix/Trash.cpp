/*
 * Trashes an item in two steps: reserve a name, then move. moveToTrash() composes the info text,
 * and reserveName() claims a name by writing that text to info/NAME.trashinfo; the item then goes
 * to files/NAME, so the two halves share one name. The info file comes first because its exclusive
 * creation is what keeps two callers off the same name, and it is taken away again if the move
 * throws.
 */
#include "velmot/platform/posix/Trash.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace velmot::platform::posix {

namespace fs = std::filesystem;

namespace {

fs::path trashFolder()
{
    auto dataHome = Environment::get("XDG_DATA_HOME");
    // An empty XDG_DATA_HOME counts as unset; taken as given, it would put the Trash relative to
    // the working directory.
    fs::path base = dataHome && !dataHome->empty() ? fs::path(*dataHome) : Environment::home() / ".local/share";
    return base / "Trash";
}

// The path as the info file's Path key wants it: percent-encoded except unreserved characters
// and the separators.
std::string encoded(const std::string& path)
{
    std::string out;
    for (unsigned char c : path) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~' || c == '/';
        out += keep ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return out;
}

std::string localStamp(std::chrono::system_clock::time_point when)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts {};
    ::localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

// Reserves a free name in the Trash by creating its info file exclusively.
std::string reserveName(const fs::path& trash, const std::string& original, const std::string& info)
{
    for (int attempt = 1;; ++attempt) {
        // A second report.txt becomes report.txt.2, a third report.txt.3.
        std::string name = attempt == 1 ? original : fmt::format("{}.{}", original, attempt);
        fs::path infoPath = trash / "info" / (name + ".trashinfo");
        // O_EXCL makes the check and the creation one step, so of two processes after the same
        // name one gets EEXIST and tries the next.
        int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw PosixError("open " + infoPath.string(), errno);
        }
        ssize_t written = ::write(fd, info.data(), info.size());
        // Kept before close and unlink can change errno. A short write sets no errno, so it is
        // reported as EIO.
        int error = errno;
        ::close(fd);
        if (written != static_cast<ssize_t>(info.size())) {
            ::unlink(infoPath.c_str());
            throw PosixError("write " + infoPath.string(), written < 0 ? error : EIO);
        }
        // An item can lie in files without an info file, and rename could replace it.
        // symlink_status does not follow links, so a dangling link counts as taken too.
        if (fs::exists(fs::symlink_status(trash / "files" / name))) {
            ::unlink(infoPath.c_str());
            continue;
        }
        return name;
    }
}

} // namespace

fs::path moveToTrash(const fs::path& path, std::chrono::system_clock::time_point deletedAt)
{
    fs::path source = fs::absolute(path).lexically_normal();
    // The link itself is looked at, not its target, so a dangling link can be trashed.
    if (!fs::exists(fs::symlink_status(source)))
        throw PosixError("trash " + source.string(), ENOENT);
    fs::path trash = trashFolder();
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    fs::permissions(trash, fs::perms::owner_all, fs::perm_options::replace);

    std::string info = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encoded(source.string()), localStamp(deletedAt));
    std::string name = reserveName(trash, source.filename().string(), info);
    fs::path target = trash / "files" / name;
    try {
        if (::rename(source.c_str(), target.c_str()) != 0) {
            if (errno != EXDEV)
                throw PosixError("rename " + source.string(), errno);
            // Another volume: copy, then remove the original; a half-made copy does not stay.
            try {
                fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            } catch (...) {
                std::error_code ignored;
                fs::remove_all(target, ignored);
                throw;
            }
            fs::remove_all(source);
        }
    } catch (...) {
        // The error_code overload keeps a failed cleanup from replacing the exception that is
        // passed on.
        std::error_code ignored;
        fs::remove(trash / "info" / (name + ".trashinfo"), ignored);
        throw;
    }
    return target;
}

} // namespace velmot::platform::posix
