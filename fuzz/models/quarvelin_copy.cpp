// Quarvelin's models folder and import record, as another application leaves them, through the
// refusal and the copy: the first byte chooses the layout (bit 0: the engine's files are written
// first; bit 1: the record is there; bit 2: it is a link to a file elsewhere; bit 3: the model
// folder is a link to a folder elsewhere; bit 4: something already stands at the target); then,
// cut at NUL bytes, the record and the further items, one a line: "f", "d", "l" or "p" (a file, a
// folder, a link or a FIFO) and a path relative to the model folder, then "=" and a file's bytes or
// a link's target. Whatever comes: Quarvelin's folder is never written, a taken copy holds
// exactly the folder without the record (its empty files and folders too), no temporary copy
// folder stays, and every line the refusal writes is one line with no control character or
// bidirectional override.
#include "FuzzSupport.hpp"

#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimSpeech.hpp"

#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <tuple>

using namespace velmot;
namespace fs = std::filesystem;
using platform::ParakeetVersion;

namespace {

enum Layout : uint8_t {
    engineFiles = 1,
    withRecord = 2,
    recordIsALink = 4,
    folderIsALink = 8,
    targetTaken = 16,
};

void write(const fs::path& file, std::string_view bytes)
{
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A path of plain components only, so that nothing the input names lands outside the model folder.
bool plainPath(std::string_view path)
{
    if (path.empty() || path.size() > 200)
        return false;
    for (auto part : fs::path(path))
        if (part.empty() || part == "/" || part == "." || part == "..")
            return false;
    return path.front() != '/';
}

void addItem(const fs::path& model, std::string_view line)
{
    if (line.size() < 2)
        return;
    char kind = line[0];
    line.remove_prefix(1);
    auto equals = line.find('=');
    auto path = line.substr(0, equals);
    auto rest = equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
    if (!plainPath(path))
        return;
    auto at = model / path;
    std::error_code error;
    if (fs::exists(fs::symlink_status(at, error)))
        return;
    fs::create_directories(at.parent_path(), error);
    if (error)
        return;
    if (kind == 'f')
        write(at, rest);
    else if (kind == 'd')
        fs::create_directory(at, error);
    else if (kind == 'l')
        fs::create_symlink(std::string(rest), at, error);
    else if (kind == 'p')
        (void)::mkfifo(at.c_str(), 0600);
}

// Everything below `folder`, its own entry included, links not followed: kind, mode, size,
// modification time, and a file's bytes or a link's target.
using Snapshot = std::map<std::string, std::tuple<unsigned, int64_t, int64_t, std::string>>;

Snapshot snapshot(const fs::path& folder, bool withTimes = true)
{
    Snapshot out;
    auto look = [&](const fs::path& item, const std::string& name) {
        struct stat info {};
        if (::lstat(item.c_str(), &info) != 0)
            return;
        std::string content;
        if (S_ISREG(info.st_mode)) {
            std::ifstream in(item, std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), {});
        } else if (S_ISLNK(info.st_mode)) {
            std::error_code error;
            content = fs::read_symlink(item, error).string();
        }
        int64_t modified = withTimes ? static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : 0;
        out[name] = { static_cast<unsigned>(info.st_mode), S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : 0,
            modified, content };
    };
    look(folder, ".");
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        look(it->path(), it->path().lexically_relative(folder).string());
    return out;
}

bool oneSafeLine(const std::string& line)
{
    for (size_t at = 0; at < line.size(); ++at) {
        auto byte = static_cast<unsigned char>(line[at]);
        if (byte < 0x20 || byte == 0x7f)
            return false;
        // U+202A–U+202E and U+2066–U+2069 in UTF-8: E2 80 AA–AE, E2 81 A6–A9.
        if (byte == 0xE2 && at + 2 < line.size()) {
            auto second = static_cast<unsigned char>(line[at + 1]);
            auto third = static_cast<unsigned char>(line[at + 2]);
            if ((second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9))
                return false;
        }
    }
    return true;
}

platform::sim::SimEnvironment& machine()
{
    static platform::sim::SimEnvironment made;
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    auto& env = machine();
    uint8_t layout = data[0];
    auto input = fuzz::parts(fuzz::bytes(data + 1, size - 1), 2);

    auto scratch = fuzz::scratch();
    std::error_code ignored;
    fs::remove_all(scratch / "quarvelin", ignored);
    fs::remove_all(scratch / "velmot", ignored);
    auto root = scratch / "quarvelin/Models";
    auto elsewhere = scratch / "quarvelin/elsewhere";
    auto model = root / "parakeet-tdt-0.6b-v3";
    auto target = scratch / "velmot/Models" / model.filename();
    auto real = layout & folderIsALink ? elsewhere / "model" : model;
    fs::create_directories(real, ignored);
    if (layout & folderIsALink) {
        fs::create_directories(root, ignored);
        fs::create_directory_symlink(real, model, ignored);
    }

    if (layout & engineFiles)
        for (const auto& name : platform::sim::SimSpeech::parakeetFiles(ParakeetVersion::v3)) {
            if (name.ends_with(".mlmodelc")) {
                write(real / name / "weights/weight.bin", name + " weights");
                write(real / name / "coremldata.bin", "coreml");
            } else {
                write(real / name, R"({"0":"<blank>"})");
            }
        }
    auto record = real / ParakeetTranscriber::kReceiptName;
    if (layout & withRecord) {
        if (layout & recordIsALink) {
            write(elsewhere / "record.json", input[0]);
            fs::create_symlink(elsewhere / "record.json", record, ignored);
        } else {
            write(record, input[0]);
        }
    }
    // A few dozen items say all a folder can; more would only slow the search.
    for (size_t start = 0, items = 0; start <= input[1].size() && items < 64; ++items) {
        auto end = input[1].find('\n', start);
        if (end == std::string_view::npos)
            end = input[1].size();
        addItem(real, input[1].substr(start, end - start));
        start = end + 1;
    }
    if (layout & targetTaken)
        write(target / "already", "here");

    auto before = snapshot(scratch / "quarvelin");
    auto targetBefore = snapshot(target);
    KeptLog log;
    auto reason = ParakeetTranscriber::refusal(ParakeetVersion::v3, model, env.speech());
    bool copied = ParakeetTranscriber::copy(ParakeetVersion::v3, target, root, 0, env.speech(), env.clock());

    fuzz::check(snapshot(scratch / "quarvelin") == before, "Quarvelin's folder is never written");
    for (const auto& line : log.lines())
        fuzz::check(oneSafeLine(line), "a log line is one line with no control character or override");
    fuzz::check(!reason || log.lines().size() == 1, "a refusal writes one line");
    fuzz::check(!copied || !reason, "only a folder without a refusal is copied");
    fuzz::check(!copied || fs::is_directory(fs::symlink_status(target, ignored)), "a copy taken is at the target");
    for (fs::directory_iterator it(target.parent_path(), ignored), end; !ignored && it != end; it.increment(ignored))
        fuzz::check(!it->path().filename().string().starts_with(ParakeetTranscriber::kCopyPrefix),
            "no temporary copy folder stays");

    if (layout & targetTaken) {
        fuzz::check(!copied && snapshot(target) == targetBefore, "what stands at the target stays");
    } else if (fs::exists(fs::symlink_status(target, ignored))) {
        auto expected = snapshot(real, false);
        expected.erase(std::string(ParakeetTranscriber::kReceiptName));
        fuzz::check(!reason && snapshot(target, false) == expected, "a taken copy is the folder without the record");
    }
    return 0;
}
