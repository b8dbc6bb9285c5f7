// The part of ParakeetTranscriber that takes a model from the sibling application.
#include "velmot/models/ParakeetTranscriber.hpp"

#include "velmot/input/TextInjector.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/SparseCopy.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/Uuid.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmot {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::FileFaults;
using platform::FileOp;
using platform::ParakeetVersion;

namespace {

constexpr size_t kShownRevision = 12;
// Pause between two tries for the lock. With the 30 s that load() allows, this makes about 300
// tries.
constexpr platform::Seconds kLockRetry { 0.1 };
constexpr std::chrono::seconds kOldCopyAge { 600 };

// Owns the descriptor of Quarvelin's models folder. The flock lives on that open descriptor, so
// the object must stay in scope until the copying is over; every return from copy() then ends the
// lock.
class Folder {
public:
    explicit Folder(int fd)
        : fd_(fd)
    {
    }
    ~Folder()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void logNotCopied(const fs::path& target, const std::string& reason)
{
    logStamped(target.filename().string() + ": not copied from Quarvelin' models (" + reason + "), downloading instead");
}

// Uses lstat, so a link is described itself and not what it points to. Any failure gives nothing,
// whether the path is missing or cannot be examined.
std::optional<struct stat> ownAttributes(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

// A missing path answers false here; the checks that follow find it missing.
bool isLink(const fs::path& path)
{
    auto info = ownAttributes(path);
    return info && S_ISLNK(info->st_mode);
}

// The whole record, as a state file is read: a regular file of at most 1 MB, a link at its last
// component refused, a FIFO never waited on. Answers the record, or the refusal's reason.
platform::Result<std::string, std::string> readRecord(const fs::path& path)
{
    try {
        return PrivateFile::read(path, PrivateFile::Limit::state, PrivateFile::Links::refuse);
    } catch (const PosixError& error) {
        // ENOTDIR means that a part of the path is not a folder, which is treated like a record
        // that is not there.
        if (error.code() == ENOENT || error.code() == ENOTDIR)
            return platform::failure<std::string>("Quarvelin has none it imported");
        return platform::failure(
            "its import record cannot be read (" + PrivateFile::readFailure(error, PrivateFile::Limit::state) + ")");
    } catch (const Error&) {
        return platform::failure<std::string>("its import record cannot be read");
    }
}

// Text of the record as it may stand in a log line: another application wrote it.
std::string recordText(std::string_view text) { return TextInjector::typeable(text, false); }

std::string firstCharacters(std::string_view text, size_t count)
{
    auto bounds = unicode::characterBounds(text);
    if (bounds.size() <= count)
        return std::string(text);
    return std::string(text.substr(0, bounds[count]));
}

// The record's revision as the refusal shows it: its first bytes, as many as the tested revision
// shows and more up to the first one that differs, so two that differ never read the same; a
// revision is hexadecimal, so any other byte than printable ASCII (a NUL, a line break, a
// direction mark) is shown as its code, never dropped.
std::string shownRevision(std::string_view recorded, std::string_view tested)
{
    // The index of the first differing byte, or the shorter length when one text begins the other.
    // A difference at index 3 shows max(12, 4) = 12 bytes, one at index 20 shows 21; substr stops
    // at the end of a shorter record.
    auto differs = static_cast<size_t>(
        std::mismatch(recorded.begin(), recorded.end(), tested.begin(), tested.end()).first - recorded.begin());
    std::string text;
    for (char c : recorded.substr(0, std::max(kShownRevision, differs + 1))) {
        // Unsigned first, so that bytes from 0x80 up compare as large values where char is signed.
        // A line break comes out as \x0a.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f)
            text += fmt::format("\\x{:02x}", byte);
        else
            text += c;
    }
    return text;
}

// Splits at every slash and keeps empty pieces: "a/b" gives "a" and "b", while a leading, doubled
// or trailing slash gives an empty piece. fileRefusal() relies on this to refuse an absolute path,
// which would replace the folder when joined to it.
std::vector<std::string> pieces(std::string_view path)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return out;
        start = slash + 1;
    }
}

// Why one recorded file does not stand as recorded, or nothing.
std::optional<std::string> fileRefusal(const fs::path& folder, const ParakeetTranscriber::Receipt::File& file)
{
    auto parts = pieces(file.path);
    for (const auto& part : parts)
        if (part.empty() || part == "." || part == "..")
            return "its import record names a file outside it";
    // Every folder on the way is looked at itself: a link anywhere could lead outside the folder.
    fs::path at = folder;
    // Stops before the last piece, which is judged below: lstat reports a link there as a link, so
    // it fails the regular file test.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= parts[i];
        if (isLink(at))
            return "its import record names a file outside it";
    }
    auto info = ownAttributes(folder / file.path);
    if (!info || !S_ISREG(info->st_mode) || static_cast<int64_t>(info->st_size) != file.size)
        return recordText(file.path) + " is not the size Quarvelin recorded";
    return std::nullopt;
}

// isxdigit is undefined for negative values, hence the cast.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Accepts the 8-4-4-4-12 layout, with dashes at 8, 13, 18 and 23 and hexadecimal digits of either
// case elsewhere.
bool isUuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i]))
            return false;
    }
    return true;
}

std::optional<int32_t> processId(std::string_view text)
{
    // Ten digits at most keep the sum below 10,000,000,000, far inside int64_t, so the range check
    // below sees the true value.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Zero must not pass: kill() takes a pid of 0 as the caller's whole process group.
    if (value < 1 || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

} // namespace

fs::path ParakeetTranscriber::quarvelinModels()
{
    return platform::Environment::home() / "Library/Application Support/Quarvelin/Models";
}

// refusal() compares the whole text, so a shortened revision here would not match a record that
// holds the full one.
std::optional<std::string_view> ParakeetTranscriber::pinnedRevision(ParakeetVersion version)
{
    switch (version) {
    case ParakeetVersion::v3:
        return "7dd20fe6b1797d35f5e3307e8b1732d9a178edfe";
    case ParakeetVersion::v2:
        return "ee09c569f73759e6d44c9bd16766f477b2b36d39";
    }
    return std::nullopt;
}

std::optional<ParakeetTranscriber::Receipt> ParakeetTranscriber::decodeReceipt(std::string_view bytes)
{
    auto parsed = platform::parseJson(bytes);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    Receipt receipt;
    // Null and absent both leave the revision empty, which refusal() reports as unpinned. Any
    // other type that is not text makes the whole record unreadable.
    if (auto revision = parsed.find("revision"); revision != parsed.end() && !revision->is_null()) {
        if (!revision->is_string())
            return std::nullopt;
        receipt.revision = revision->get<std::string>();
    }
    auto files = parsed.find("files");
    // An empty list is refused because refusal() would then have no file to compare with the disk.
    if (files == parsed.end() || !files->is_array() || files->empty())
        return std::nullopt;
    for (const auto& file : *files) {
        if (!file.is_object())
            return std::nullopt;
        auto path = file.find("path");
        auto size = file.find("size");
        if (path == file.end() || !path->is_string() || size == file.end())
            return std::nullopt;
        // Values above INT64_MAX would turn negative in the conversion below. A negative size is
        // let through here, but it equals no file's size in fileRefusal().
        if (!size->is_number_integer()
            || (size->is_number_unsigned() && size->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
            return std::nullopt;
        receipt.files.push_back({ path->get<std::string>(), size->get<int64_t>() });
    }
    return receipt;
}

std::optional<std::string> ParakeetTranscriber::refusal(
    ParakeetVersion version, const fs::path& folder, const platform::ParakeetEngine& engine)
{
    // Comes first, since everything after it reads through these two paths.
    if (isLink(folder) || isLink(folder / kReceiptName))
        return "its folder or import record is a link";
    auto bytes = readRecord(folder / kReceiptName);
    if (!bytes)
        return bytes.error();
    auto receipt = decodeReceipt(*bytes);
    if (!receipt)
        return "its import record does not read";
    auto pinned = pinnedRevision(version);
    if (!pinned || !receipt->revision)
        return "it was imported unpinned";
    if (*receipt->revision != *pinned)
        return "revision " + shownRevision(*receipt->revision, *pinned) + ", not "
            + firstCharacters(*pinned, kShownRevision) + " as tested";
    for (const auto& file : receipt->files)
        if (auto reason = fileRefusal(folder, file))
            return reason;
    // Needed although every recorded file matched: the record may leave out a file that the engine
    // loads.
    if (!engine.modelsExist(folder, version))
        return "files " + std::string(platform::SpeechEngineFolders::parakeetEngineName) + " loads are missing";
    return std::nullopt;
}

bool ParakeetTranscriber::quarvelinHas(
    const TranscriptionModel& model, const fs::path& root, const platform::ParakeetEngine& engine)
{
    if (model.engine != Engine::parakeet)
        return false;
    auto weights = model.weightsURL();
    if (!weights)
        return false;
    auto version = model.id.ends_with("-v2") ? ParakeetVersion::v2 : ParakeetVersion::v3;
    // The folder name comes from the weights URL, whereas copy() takes it from its target. The two
    // names must agree for this look to foretell what copy() does.
    return !refusal(version, root / weights->filename(), engine);
}

// Works in a fixed order: open the models folder, lock it, check the candidate, copy into a
// temporary folder, then rename that to the target. A failure at any step answers false, and
// load() goes on to download unless a stop was requested.
bool ParakeetTranscriber::copy(ParakeetVersion version, const fs::path& target, const fs::path& root, double seconds,
    const platform::ParakeetEngine& engine, const platform::Clock& clock, std::stop_token stop)
{
    // Stays -1 when FileFaults gives a code, so that code is handled like an error of open itself.
    // O_NOFOLLOW refuses a link as the models folder, and O_CLOEXEC keeps the descriptor, and with
    // it the lock, out of programs started meanwhile.
    int fd = -1;
    if (auto code = FileFaults::check(root, FileOp::list))
        errno = *code;
    else
        fd = ::open(root.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, as building the message may change errno.
        int error = errno;
        logNotCopied(target, error == ENOENT ? "Quarvelin has none" : std::string("its models folder: ") + std::strerror(error));
        return false;
    }
    Folder models(fd);

    auto deadline = clock.uptime() + platform::Seconds(seconds);
    // The lock is asked for without blocking, so that the deadline and the stop can both end the
    // wait.
    for (;;) {
        int error = 0;
        if (auto code = FileFaults::check(root, FileOp::lock))
            error = *code;
        else if (::flock(models.get(), LOCK_SH | LOCK_NB) != 0)
            error = errno;
        if (error == 0)
            break;
        if (error == EINTR)
            continue;
        // The deadline is looked at after a failed try, so even with seconds at 0 the lock is
        // tried once. An error other than a held lock ends the wait at once.
        if (error != EWOULDBLOCK || clock.uptime() >= deadline) {
            logNotCopied(target, "Quarvelin kept its models locked for " + std::to_string(static_cast<int64_t>(seconds)) + " s");
            return false;
        }
        if (!clock.sleepFor(kLockRetry, platform::ClockKind::uptime, stop))
            return false;
    }

    auto candidate = root / target.filename();
    // Checked under the lock, so an application that takes the exclusive lock before changing the
    // folder cannot alter it between this check and the copy.
    if (auto reason = refusal(version, candidate, engine)) {
        logNotCopied(target, *reason);
        return false;
    }

    // Next to the target, because a rename cannot cross file systems. abandoned() reads the pid
    // and UUID back from this name, so the two must change together.
    auto temporary = target.parent_path()
        / (std::string(kCopyPrefix) + std::to_string(::getpid()) + "-" + uuidString());
    bool result = false;
    try {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(target.parent_path(), error)))
            if (auto code = FileFaults::check(target.parent_path(), FileOp::create))
                throw std::system_error(*code, std::generic_category());
        fs::create_directories(target.parent_path());
        if (auto code = FileFaults::check(temporary, FileOp::create))
            throw std::system_error(*code, std::generic_category());
        // Ends at the stop between chunks and files, leaving nothing of itself.
        platform::copyKeepingHoles(candidate, temporary, stop);
        // The record describes Quarvelin's own folder; removing it before the rename keeps it out
        // of the engine's.
        fs::remove(temporary / kReceiptName);
        // A stop may have cut the copy short, and a partial folder must not reach the target.
        if (stop.stop_requested())
            throw CancellationError();
        // A rename may replace an empty folder, so anything already at the target is refused
        // first. symlink_status also notices a link that points nowhere.
        if (fs::exists(fs::symlink_status(target, error)))
            throw std::system_error(EEXIST, std::generic_category());
        if (auto code = FileFaults::check(target, FileOp::rename))
            throw std::system_error(*code, std::generic_category());
        fs::rename(temporary, target);
        result = engine.modelsExist(target, version);
    } catch (const std::exception&) {
        result = false; // the load downloads instead
    }
    std::error_code ignored;
    // After a successful rename nothing is left under this name; after a failure this clears the
    // partial copy.
    fs::remove_all(temporary, ignored);
    return result;
}

void ParakeetTranscriber::sweepCopies(const fs::path& target, const platform::Clock& clock)
{
    auto folder = target.parent_path();
    if (FileFaults::check(folder, FileOp::list))
        return;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        auto name = it->path().filename().string();
        if (!name.starts_with(kCopyPrefix))
            continue;
        // Looked at without following links, so a link bearing the prefix is skipped and what it
        // points to is left alone.
        auto info = ownAttributes(it->path());
        if (!info || !S_ISDIR(info->st_mode))
            continue;
        auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info->st_mtim.tv_sec) + std::chrono::nanoseconds(info->st_mtim.tv_nsec)));
        if (!abandoned(std::string_view(name).substr(kCopyPrefix.size()), modified, clock))
            continue;
        if (FileFaults::check(it->path(), FileOp::remove))
            continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

bool ParakeetTranscriber::abandoned(
    std::string_view name, std::optional<std::chrono::system_clock::time_point> modified, const platform::Clock& clock)
{
    // Tested before the pid form, because a UUID also contains dashes and would be split at its
    // first one. An age of exactly 600 s still counts as in use, and so does an unknown time.
    if (isUuid(name))
        return modified && clock.wallNow() - *modified > kOldCopyAge;
    auto dash = name.find('-');
    if (dash == std::string_view::npos)
        return false;
    // For "4321-" followed by a UUID, the first dash ends the pid 4321 and the rest must be the
    // UUID. Names of any other shape are kept.
    auto pid = processId(name.substr(0, dash));
    if (!pid || !isUuid(name.substr(dash + 1)))
        return false;
    // Signal 0 sends nothing and just asks whether the process exists. Any error but ESRCH, such
    // as EPERM for another user's process, keeps the folder.
    return ::kill(*pid, 0) != 0 && errno == ESRCH;
}

} // namespace velmot
