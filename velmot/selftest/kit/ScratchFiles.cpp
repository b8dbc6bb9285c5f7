/*
 * Captures standard error, holds back log lines, sizes sparse files, and reads, writes and lists
 * scratch files for the checks. A capture sends the descriptor into a file in a scratch folder and
 * reads that file once the redirect has ended. Writers throw on failure, while the reader and the
 * lister answer with an empty result.
 */
#include "velmot/platform/Error.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmot {

namespace fs = std::filesystem;

namespace {

// Standard error pointed at a file while it lives, then put back.
class Redirect {
public:
    explicit Redirect(const fs::path& file)
    {
        // Text buffered before the redirect is flushed to the old target, or it would turn up in
        // the captured file.
        std::cerr.flush();
        std::fflush(stderr);
        int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (target < 0)
            return;
        saved_ = ::dup(STDERR_FILENO);
        // The switch is made only when a copy of the old descriptor exists, since without one
        // there would be no way back.
        if (saved_ >= 0)
            ::dup2(target, STDERR_FILENO);
        ::close(target);
    }
    ~Redirect()
    {
        // Flushed while the descriptor still points at the file, so the step's last buffered text
        // lands there.
        std::cerr.flush();
        std::fflush(stderr);
        if (saved_ < 0)
            return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    // Stays -1 when the redirect did not take place; the destructor then only flushes.
    int saved_ = -1;
};

} // namespace

std::string SelfTest::stderrText(const std::function<void()>& step)
{
    const ScratchFolder folder("velmot-stderr-");
    const auto file = folder.path() / "stderr.txt";
    {
        // This inner block ends the redirect, and with it the final flush, before the file is
        // read.
        const Redirect redirect(file);
        step();
    }
    return ScratchFiles::read(file).value_or("");
}

void SelfTest::keepingLog(Checks& checks, const std::function<void()>& check)
{
    const auto before = checks.failures();
    std::vector<std::string> lines;
    std::exception_ptr raised;
    {
        const KeptLog kept;
        try {
            check();
        } catch (...) {
            // The exception is held, and the lines copied out, until KeptLog has ended, so that
            // the replay below does not run under it.
            raised = std::current_exception();
        }
        lines = kept.lines();
    }
    // Counts are compared, not tested for zero, as earlier checks may have failed: 2 before and 3
    // after replays the lines, 2 and 2 stays silent.
    if (raised || checks.failures() > before)
        for (const auto& line : lines)
            logLine(line);
    if (raised)
        std::rethrow_exception(raised);
}

void SelfTest::sparseFile(const fs::path& file, int64_t bytes)
{
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        throw PosixError("can't make the folder " + file.parent_path().string(), error.value());
    int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw PosixError("can't open " + file.string(), errno);
    // Growing a new file this way writes no data, and the added range reads as zeros.
    if (::ftruncate(descriptor, static_cast<off_t>(bytes)) != 0) {
        // Kept before the close, which may overwrite errno.
        int code = errno;
        ::close(descriptor);
        throw PosixError("can't size " + file.string(), code);
    }
    if (::close(descriptor) != 0)
        throw PosixError("can't close " + file.string(), errno);
}

void ScratchFiles::write(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, so that a failure to flush the last buffered bytes shows in the
    // stream's state as well.
    out.close();
    if (!out)
        throw PosixError("can't write " + file.string(), EIO);
}

std::optional<std::string> ScratchFiles::read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    // An empty file inserts nothing and sets the fail bit on `text`, yet str() still gives "",
    // which stays distinct from the nullopt of a file that did not open.
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ScratchFiles::names(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        found.push_back(it->path().filename().string());
    // A listing that breaks off midway drops the names already found instead of passing for a
    // complete one.
    if (error)
        return {};
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace velmot
