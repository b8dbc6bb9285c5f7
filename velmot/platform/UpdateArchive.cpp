#include "velmot/platform/UpdateArchive.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace velmot::platform::UpdateArchive {

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string path;
    bool symlink = false;
    std::string target; // a symlink's target, or a hard link's entry path
    bool hardlink = false;
};

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The most written between two looks at the stop and the limit.
constexpr uint64_t kPiece = uint64_t { 4 } << 20;

// How far the unpack has come, against its stop and its limit.
class Tally {
public:
    explicit Tally(const Unpacking& how)
        : how_(how)
    {
    }
    void nextEntry()
    {
        ++entries_;
        reached_ = 0;
    }
    // The current entry's length is at least `end`.
    void reach(uint64_t end)
    {
        if (end > reached_) {
            bytes_ += end - reached_;
            reached_ = end;
        }
    }
    // Why the unpack ends here: its stop, or lengths past the limit.
    std::optional<std::string> look() const
    {
        if (how_.progress)
            how_.progress(entries_, bytes_);
        if (how_.stop.stop_requested())
            return std::string(kCalledOff);
        if (bytes_ > how_.most)
            return "the update archive unpacks to more than " + std::to_string(how_.most >> 20) + " MB";
        return std::nullopt;
    }

private:
    const Unpacking& how_;
    uint64_t entries_ = 0;
    uint64_t bytes_ = 0;
    uint64_t reached_ = 0;
};

// Counts a header: the entry's declared length.
void begin(Tally& tally, archive_entry* header)
{
    tally.nextEntry();
    if (archive_entry_size_is_set(header) && archive_entry_size(header) > 0)
        tally.reach(static_cast<uint64_t>(archive_entry_size(header)));
}

Reader openReader(std::string_view bytes)
{
    Reader reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return Reader(nullptr, archive_read_free);
    return reader;
}

std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    return parts;
}

// A relative path without "..": it names something inside the staging folder.
bool inside(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    auto parts = components(path);
    return !parts.empty() && std::none_of(parts.begin(), parts.end(), [](auto part) { return part == ".."; });
}

// A link's target, read from the link's own folder, stays inside: not absolute, and ".." only
// leading, no more of them than the folders above the link.
bool linkStaysInside(std::string_view linkPath, std::string_view target)
{
    if (target.empty() || target.front() == '/')
        return false;
    long depth = static_cast<long>(components(linkPath).size()) - 1;
    bool leading = true;
    for (auto part : components(target)) {
        if (part == "..") {
            if (!leading || --depth < 0)
                return false;
        } else {
            leading = false;
        }
    }
    return true;
}

// The path as one spelling: its components joined by single slashes.
std::string plain(std::string_view path)
{
    std::string joined;
    for (auto part : components(path))
        joined += (joined.empty() ? "" : "/") + std::string(part);
    return joined;
}

// What a hard link finally names: the first entry down its chain of hard links that is none. A
// hard link to a symbolic link unpacks as that symbolic link, at the hard link's own path.
const Entry* finalTarget(const Entry& link, const std::map<std::string, const Entry*>& byPath)
{
    const Entry* entry = &link;
    for (size_t steps = 0; entry->hardlink && steps <= byPath.size(); ++steps) {
        auto found = byPath.find(plain(entry->target));
        if (found == byPath.end())
            return nullptr;
        entry = found->second;
    }
    return entry->hardlink ? nullptr : entry;
}

std::optional<std::string> check(const std::vector<Entry>& entries, const std::string& folder)
{
    if (!folder.empty() && std::none_of(entries.begin(), entries.end(), [&](const Entry& entry) {
            auto parts = components(entry.path);
            return !parts.empty() && parts.front() == folder;
        }))
        return "the update archive holds no " + folder;
    std::set<std::string> links;
    std::map<std::string, const Entry*> byPath;
    for (const auto& entry : entries) {
        if (!inside(entry.path))
            return "the update archive names a path outside its folder: " + entry.path;
        if (entry.hardlink && !inside(entry.target))
            return "the update archive links outside its folder: " + entry.path;
        byPath[plain(entry.path)] = &entry;
        // Judged by what it finally names: a hard link to a symbolic link is a symbolic link.
        const Entry* named = entry.hardlink ? finalTarget(entry, byPath) : &entry;
        if (named && named->symlink) {
            if (!linkStaysInside(entry.path, named->target))
                return "the update archive links outside its folder: " + entry.path;
            links.insert(plain(entry.path));
        }
    }
    // Nothing is written through a link, so every folder the checks above counted is real.
    for (const auto& entry : entries) {
        std::string prefix;
        auto parts = components(entry.path);
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            prefix += (i ? "/" : "") + std::string(parts[i]);
            if (links.count(prefix))
                return "the update archive writes through a link: " + entry.path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> readEntries(std::string_view bytes, std::vector<Entry>& entries, const Unpacking& how)
{
    auto reader = openReader(bytes);
    if (!reader)
        return "the update archive cannot be read";
    Tally tally(how);
    archive_entry* header = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &header)) == ARCHIVE_OK) {
        begin(tally, header);
        if (auto ended = tally.look())
            return ended;
        // The data is read here, not skipped with the next header, so that a long entry meets
        // the stop and the limit as it goes.
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int read = ARCHIVE_OK;
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (offset < 0)
                return "the update archive cannot be read";
            tally.reach(static_cast<uint64_t>(offset) + size);
            if (auto ended = tally.look())
                return ended;
        }
        if (read != ARCHIVE_EOF)
            return "the update archive cannot be read";
        Entry entry;
        const char* path = archive_entry_pathname(header);
        entry.path = path ? path : "";
        if (const char* hard = archive_entry_hardlink(header)) {
            entry.hardlink = true;
            entry.target = hard;
        } else {
            auto type = archive_entry_filetype(header);
            if (type == AE_IFLNK) {
                const char* target = archive_entry_symlink(header);
                entry.symlink = true;
                entry.target = target ? target : "";
            } else if (type != AE_IFREG && type != AE_IFDIR) {
                return "the update archive holds something that is not a file, folder or link: " + entry.path;
            }
        }
        entries.push_back(std::move(entry));
    }
    if (status != ARCHIVE_EOF)
        return "the update archive cannot be read";
    return std::nullopt;
}

std::optional<std::string> extract(std::string_view bytes, const fs::path& staging, const Unpacking& how)
{
    auto reader = openReader(bytes);
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
    if (!reader || !writer)
        return "the update archive cannot be read";
    // Entries are written under the staging folder's absolute path, so libarchive's own refusal of
    // absolute paths cannot serve; the checks before extraction refused them. The folder is named
    // without links, so that refusing to write through a link refuses only the archive's own.
    std::error_code error;
    auto root = fs::canonical(staging, error);
    if (error)
        return "the update cannot be unpacked: " + error.message();
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    Tally tally(how);
    archive_entry* header = nullptr;
    while (archive_read_next_header(reader.get(), &header) == ARCHIVE_OK) {
        begin(tally, header);
        if (auto ended = tally.look())
            return ended;
        // The update runs as whoever installs it; a set-ID bit would make its file run as the one
        // who unpacked it.
        archive_entry_set_perm(header, archive_entry_perm(header) & ~static_cast<mode_t>(S_ISUID | S_ISGID));
        archive_entry_set_pathname(header, (root / archive_entry_pathname(header)).c_str());
        if (const char* hard = archive_entry_hardlink(header))
            archive_entry_set_hardlink(header, (root / hard).c_str());
        if (archive_write_header(writer.get(), header) != ARCHIVE_OK)
            return std::string("the update cannot be unpacked: ") + archive_error_string(writer.get());
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = ARCHIVE_OK;
        while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (offset < 0)
                return "the update cannot be unpacked";
            // A block read from memory can be the whole entry: it is written a piece at a time.
            for (size_t done = 0; done < size;) {
                size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, kPiece));
                tally.reach(static_cast<uint64_t>(offset) + done + piece);
                if (auto ended = tally.look())
                    return ended;
                if (archive_write_data_block(writer.get(), static_cast<const char*>(block) + done, piece,
                        offset + static_cast<la_int64_t>(done))
                    != ARCHIVE_OK)
                    return std::string("the update cannot be unpacked: ") + archive_error_string(writer.get());
                done += piece;
            }
        }
        if (status != ARCHIVE_EOF || archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return "the update cannot be unpacked";
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return "the update cannot be unpacked";
    return std::nullopt;
}

} // namespace

namespace {

// Gives a folder's owner the rights to list it and remove what it holds.
void openToOwner(const fs::path& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IRWXU) != S_IRWXU)
        (void)::chmod(folder.c_str(), (info.st_mode & 07777) | S_IRWXU);
}

// Removes what `folder` holds, depth first, looking at the stop before each item; false when the
// stop ended it. The first failure is kept in `failed` and the rest goes on.
bool removeInside(const fs::path& folder, const std::stop_token& stop, std::error_code& failed)
{
    openToOwner(folder);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (stop.stop_requested())
            return false;
        std::error_code removal;
        if (it->is_directory(removal) && !it->is_symlink(removal) && !removeInside(it->path(), stop, failed))
            return false;
        fs::remove(it->path(), removal);
        if (removal && !failed)
            failed = removal;
    }
    if (error && !failed)
        failed = error;
    return true;
}

} // namespace

std::optional<std::string> empty(const fs::path& staging, std::stop_token stop)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(staging, error)))
        return std::nullopt;
    std::error_code failed;
    if (!removeInside(staging, stop, failed))
        return std::string(kCalledOff);
    if (!failed && fs::is_empty(staging, error) && !error)
        return std::nullopt;
    return "could not empty " + staging.string() + ": " + (failed ? failed : error ? error : std::make_error_code(std::errc::directory_not_empty)).message();
}

std::optional<std::string> unpack(std::string_view bytes, const fs::path& staging, const Unpacking& how)
{
    std::vector<Entry> entries;
    auto refused = readEntries(bytes, entries, how);
    if (!refused)
        refused = check(entries, how.folder);
    if (!refused)
        refused = extract(bytes, staging, how);
    if (refused && *refused != kCalledOff)
        if (auto left = empty(staging))
            *refused += "; " + *left;
    return refused;
}

} // namespace velmot::platform::UpdateArchive
