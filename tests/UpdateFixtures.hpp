/*
 * Builds update archives in memory and serves them, with a signed feed, over loopback HTTP. A list
 * of entries, written by hand or read from a folder on disk, is packed into tar bytes; publishing
 * signs those bytes, puts the signature into the feed, then signs the feed's text. The answers sit
 * in one map, which the request handler and the test both reach under the same mutex.
 */
#pragma once

#include "SigningKey.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::test {

// One entry of a test archive: a file with its content, a folder, or a link.
struct Entry {
    enum Kind { file, folder, symlink, hardlink } kind;
    std::string path;
    std::string content; // the file's bytes, or the link's target
    // Permission bits only; the file type comes from `kind`.
    int mode = 0755;
};

// The entries as a tar archive, gzipped when asked.
inline std::string tarOf(const std::vector<Entry>& entries, bool gzipped = false)
{
    std::string bytes;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (gzipped)
        archive_write_add_filter_gzip(writer);
    // The callback gets the archive block by block and appends to `bytes`; returning the full size
    // tells libarchive that the whole block was taken.
    archive_write_open(
        writer, &bytes, nullptr,
        [](archive*, void* out, const void* block, size_t size) -> la_ssize_t {
            static_cast<std::string*>(out)->append(static_cast<const char*>(block), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& entry : entries) {
        archive_entry* header = archive_entry_new();
        archive_entry_set_pathname(header, entry.path.c_str());
        archive_entry_set_perm(header, static_cast<mode_t>(entry.mode));
        if (entry.kind == Entry::file) {
            archive_entry_set_filetype(header, AE_IFREG);
            // A tar header stands before its data and states the data's length, so the size must
            // be set before the header is written.
            archive_entry_set_size(header, static_cast<la_int64_t>(entry.content.size()));
        } else if (entry.kind == Entry::folder) {
            archive_entry_set_filetype(header, AE_IFDIR);
        } else if (entry.kind == Entry::symlink) {
            archive_entry_set_filetype(header, AE_IFLNK);
            archive_entry_set_symlink(header, entry.content.c_str());
        } else {
            // A hard link is a regular file entry with a link target; it gets no size, and no data
            // follows it.
            archive_entry_set_filetype(header, AE_IFREG);
            archive_entry_set_hardlink(header, entry.content.c_str());
        }
        archive_write_header(writer, header);
        if (entry.kind == Entry::file)
            archive_write_data(writer, entry.content.data(), entry.content.size());
        archive_entry_free(header);
    }
    // Closing pushes the last buffered data and the end of the archive through the callback, so
    // `bytes` is complete only after this.
    archive_write_close(writer);
    archive_write_free(writer);
    return bytes;
}

// The entries of the folder at `root` under the name `name` (a bundle as it stands, links and modes
// kept), in path order; a file named in `replaced` (by its path inside the folder) holds that instead.
inline std::vector<Entry> entriesOf(const std::filesystem::path& root, const std::string& name,
    const std::map<std::string, std::string>& replaced = {})
{
    namespace fs = std::filesystem;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.push_back(entry.path());
    // Directory iteration has no set order. Sorting makes the archive repeatable and puts a folder
    // before what it holds: "a" comes before "a/b".
    std::sort(paths.begin(), paths.end());
    // The top folder is not among the iterated paths, so it is added here, with the default mode
    // 0755 rather than its own.
    std::vector<Entry> entries { { Entry::folder, name + "/", "" } };
    for (const auto& path : paths) {
        auto inside = path.lexically_relative(root).string();
        // The status of the link itself, not of its target: otherwise a link to a folder would be
        // packed as a folder.
        auto status = fs::symlink_status(path);
        int mode = static_cast<int>(status.permissions() & fs::perms::mask);
        if (fs::is_symlink(status)) {
            entries.push_back({ Entry::symlink, name + "/" + inside, fs::read_symlink(path).string() });
        } else if (fs::is_directory(status)) {
            // Only files reach this lookup, so a key naming a link or a folder has no effect. Keys
            // leave out `name`: "Contents/a" replaces the entry packed as `name`/Contents/a.
            entries.push_back({ Entry::folder, name + "/" + inside + "/", "", mode });
        } else if (auto found = replaced.find(inside); found != replaced.end()) {
            entries.push_back({ Entry::file, name + "/" + inside, found->second, mode });
        } else {
            std::ifstream in(path, std::ios::binary);
            entries.push_back({ Entry::file, name + "/" + inside, std::string(std::istreambuf_iterator<char>(in), {}), mode });
        }
    }
    return entries;
}

// A feed server on 127.0.0.1: the feed, its signature and the archive, each replaceable.
class FeedServer {
public:
    FeedServer()
        : server_([this](const loopback::SeenRequest& request) {
            // A test may replace an answer while a request is being served, hence the lock; the
            // answer is copied out before it is released.
            std::lock_guard lock(mutex_);
            auto found = files_.find(request.target);
            return found == files_.end() ? loopback::Answer(404) : found->second;
        })
    {
    }
    void put(const std::string& path, loopback::Answer answer)
    {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(answer);
    }
    // `path` brings its own leading slash and must equal the key given to put(), since targets are
    // matched whole.
    std::string url(const std::string& path) const { return server_.url() + path; }
    loopback::LoopbackServer& server() { return server_; }

    // Publishes a feed of one item for `archive`, signed with `key`.
    void publish(const KeyPair& key, const std::string& build, const std::string& archive)
    {
        auto feed = "<updates><item displayVersion=\"2.0\" build=\"" + build + "\"><archive url=\""
            + url("/velmot-2.tar") + "\" length=\"" + std::to_string(archive.size()) + "\" signature=\""
            + key.sign(archive) + "\"/></item></updates>";
        // The signature covers exactly the text served here, so any change to the feed must come
        // before both calls.
        put("/appcast.xml", loopback::Answer(200, feed, "application/xml"));
        put("/appcast.xml.sig", loopback::Answer(200, key.sign(feed), "text/plain"));
        put("/velmot-2.tar", loopback::Answer(200, archive, "application/x-tar"));
    }

private:
    std::mutex mutex_;
    std::map<std::string, loopback::Answer> files_;
    // Declared last: its handler uses the mutex and the map, which must be built before the server
    // and outlive it.
    loopback::LoopbackServer server_;
};

} // namespace velmot::test
