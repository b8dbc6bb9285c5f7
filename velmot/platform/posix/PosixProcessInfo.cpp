/*
 * Reads facts about this process and others from system calls and the text files and links under
 * /proc. Nothing is kept between calls, and a process that is gone or may not be read gives an
 * empty answer instead of an exception.
 */
#include "velmot/platform/posix/PosixProcessInfo.hpp"

#include "velmot/platform/Error.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <charconv>
#include <unicode/unistr.h>
#include <unistd.h>

namespace velmot::platform::posix {

namespace {

constexpr size_t kPathBuffer = 4096;

// Turns a PosixError into an empty optional, so that a process ending between two calls is an
// ordinary outcome for the callers.
std::optional<std::string> readWhole(const std::string& path)
{
    try {
        return PrivateFile::read(path);
    } catch (const PosixError&) {
        return std::nullopt;
    }
}

std::string procPath(Pid pid, std::string_view entry) { return "/proc/" + std::to_string(pid) + "/" + std::string(entry); }

} // namespace

Pid PosixProcessInfo::pid() const { return static_cast<Pid>(::getpid()); }


std::vector<std::string> PosixProcessInfo::rawArguments() const
{
    std::vector<std::string> arguments;
    auto bytes = readWhole("/proc/self/cmdline");
    if (!bytes)
        return arguments;
    size_t start = 0;
    while (start < bytes->size()) {
        // Each argument ends with a zero byte, and empty ones are kept: the bytes "a\0\0b\0" give
        // "a", "" and "b". A last argument without its zero byte runs to the end.
        auto end = bytes->find('\0', start);
        if (end == std::string::npos)
            end = bytes->size();
        arguments.push_back(bytes->substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::optional<Pid> PosixProcessInfo::parentOf(Pid pid) const
{
    if (pid <= 0)
        return std::nullopt;
    auto stat = readWhole(procPath(pid, "stat"));
    if (!stat)
        return std::nullopt;
    // "pid (command) state ppid ...": the command may hold blanks and parentheses, so the fields
    // are counted from the last closing parenthesis.
    auto close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    auto stateAt = rest.find_first_not_of(' ');
    if (stateAt == std::string_view::npos)
        return std::nullopt;
    // For "12 (a) b) S 7 1", rest is " S 7 1": the state is at 1, the blank after it at 2, and the
    // parent, 7, at 3.
    auto parentAt = rest.find_first_not_of(' ', rest.find(' ', stateAt));
    if (parentAt == std::string_view::npos)
        return std::nullopt;
    Pid parent = 0;
    auto [end, error] = std::from_chars(rest.data() + parentAt, rest.data() + rest.size(), parent);
    if (error != std::errc())
        return std::nullopt;
    return parent;
}

std::optional<std::string> PosixProcessInfo::executablePathOf(Pid pid) const
{
    if (pid <= 0)
        return std::nullopt;
    char buffer[kPathBuffer];
    auto length = ::readlink(procPath(pid, "exe").c_str(), buffer, sizeof buffer);
    if (length <= 0)
        return std::nullopt;
    // readlink writes no terminating zero, so the length it returned bounds the text.
    std::string_view bytes(buffer, static_cast<size_t>(length));
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string text;
    // The round trip through ICU replaces malformed UTF-8 with U+FFFD, so the result is valid
    // UTF-8 whatever bytes the path holds.
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(text);
    return text;
}

uint32_t PosixProcessInfo::uid() const { return static_cast<uint32_t>(::getuid()); }

} // namespace velmot::platform::posix
