/*
 * Keeps a clipboard as a change count and a list of typed items, either in memory or in a JSON
 * file that processes share. Reads and changes of the content go through update(), which for a
 * shared board takes the file lock, decodes the file afresh, runs the callback and writes back
 * only when it answers true. Callbacks hand results out through captured locals. The write log,
 * the alert count and the faults belong to the object and are not shared.
 */
#include "velmot/platform/sim/SimPasteboard.hpp"

#include "velmot/platform/sim/SharedLock.hpp"

#include "velmot/platform/Json.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

namespace velmot::platform::sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kDataFile = "pasteboard.json";
constexpr const char* kLockFile = "pasteboard.lock";

// Content may be any bytes, while a JSON string must be valid UTF-8, so each byte becomes two
// lowercase digits: 0xAF gives "af".
std::string hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Taken as unsigned so that a byte from 0x80 up cannot give a negative index into the digits.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Reverses hex: "af" gives 10 * 16 + 15 = 175. Text of odd length, or with a character hex never
// writes (uppercase digits too), gives nothing, while empty text gives an empty string.
std::optional<std::string> unhex(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

// The count `steps` changes on. Counts are only compared for equality, so one at the top of the
// range (a shared file may hold any) wraps around instead of overflowing.
int64_t advanced(int64_t count, int64_t steps)
{
    // Added as unsigned because signed overflow is undefined: the largest int64_t plus 1 becomes
    // the smallest.
    return static_cast<int64_t>(static_cast<uint64_t>(count) + static_cast<uint64_t>(steps));
}

// The shared file's content; anything unreadable reads as an empty board.
template <class State> State decode(const std::string& text)
{
    State state;
    json doc = parseJson(text);
    if (!doc.is_object())
        return state;
    // A missing or non-integer count leaves State's default of 1.
    if (auto count = doc.find("changeCount"); count != doc.end() && count->is_number_integer())
        state.changeCount = count->get<int64_t>();
    auto items = doc.find("items");
    if (items == doc.end() || !items->is_array())
        return state;
    for (const auto& item : *items) {
        // One malformed item drops every item, those already decoded too, but keeps the count, so
        // a reader never gets part of a copy.
        if (!item.is_array())
            return State { state.changeCount, {} };
        PasteboardItem decoded;
        for (const auto& entry : item) {
            if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string())
                return State { state.changeCount, {} };
            auto bytes = unhex(entry[1].get<std::string>());
            if (!bytes)
                return State { state.changeCount, {} };
            decoded.emplace_back(entry[0].get<std::string>(), std::move(*bytes));
        }
        state.items.push_back(std::move(decoded));
    }
    return state;
}

// Writes the nesting decode expects: board, item, then pairs of type and hex. One item holding
// "Hi" under type "t" gives "items":[[["t","4869"]]].
template <class State> std::string encode(const State& state)
{
    json items = json::array();
    for (const auto& item : state.items) {
        json entries = json::array();
        for (const auto& [type, bytes] : item)
            entries.push_back(json::array({ type, hex(bytes) }));
        items.push_back(std::move(entries));
    }
    return json { { "changeCount", state.changeCount }, { "items", std::move(items) } }.dump();
}

} // namespace

SimPasteboard::SimPasteboard(fs::path sharedFolder, std::chrono::milliseconds patience)
    : shared_(std::move(sharedFolder))
    , patience_(patience)
{
}

bool SimPasteboard::update(const std::function<bool(State&)>& use)
{
    // In memory the callback edits state_ itself, so its answer does not matter and nothing can
    // fail.
    if (!shared_) {
        use(state_);
        return true;
    }
    std::error_code ignored;
    fs::create_directories(*shared_, ignored);
    // Held until the function returns, which makes read, change and write one step for other
    // processes taking the same lock; without it two writers could lose a change.
    SharedLock lock(*shared_ / kLockFile, patience_);
    if (!lock.held())
        return false;
    State state;
    try {
        state = decode<State>(PrivateFile::read(*shared_ / kDataFile));
    } catch (const std::exception&) {
        // No board written yet (or unreadable): an empty one.
    }
    // A callback that only looked leaves the file untouched, and that counts as success.
    if (!use(state))
        return true;
    try {
        // Encoding is inside the try as well: dump() throws on a type name that is not valid
        // UTF-8, and that too ends as false.
        PrivateFile::write(encode(state), *shared_ / kDataFile);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

SimPasteboard::State SimPasteboard::read()
{
    // Keeps its defaults, count 1 and no items, when the lock cannot be had, as the callback then
    // never runs.
    State seen;
    update([&](State& state) {
        seen = state;
        return false;
    });
    return seen;
}

void SimPasteboard::noteRead()
{
    if (behavior_ != AccessBehavior::alwaysAllow)
        ++alertReads_;
}

int64_t SimPasteboard::changeCount() { return read().changeCount; }

int64_t SimPasteboard::prepareForNewContents(bool currentHostOnly)
{
    lastCurrentHostOnly_ = currentHostOnly;
    // With a fault set the board is not emptied and the caller gets the present count.
    if (faults_.check(Op::prepare))
        return changeCount();
    int64_t count = 0;
    update([&](State& state) {
        state.items.clear();
        count = state.changeCount = advanced(state.changeCount, 1);
        return true;
    });
    return count;
}

bool SimPasteboard::writeItems(const std::vector<PasteboardItem>& items)
{
    if (faults_.check(Op::write))
        return false;
    bool stored = update([&](State& state) {
        // Appends to what is there, so replacing the content takes prepareForNewContents first.
        // From count 5 that pair gives 6, then 7, the same total step of 2 that personCopies makes
        // at once.
        state.items.insert(state.items.end(), items.begin(), items.end());
        state.changeCount = advanced(state.changeCount, 1);
        return true;
    });
    // Only stored writes are logged; a fault or a failed update leaves no entry.
    if (stored)
        writes_.push_back(items);
    return stored;
}

std::vector<PasteboardItem> SimPasteboard::items()
{
    noteRead();
    return read().items;
}

std::vector<std::string> SimPasteboard::types()
{
    // Each type once, in the order first met across all items, whereas peek looks in the first
    // item alone. Listing types does not count as a content read.
    std::vector<std::string> types;
    for (const auto& item : read().items)
        for (const auto& entry : item)
            if (std::find(types.begin(), types.end(), entry.first) == types.end())
                types.push_back(entry.first);
    return types;
}

std::optional<std::string> SimPasteboard::string(std::string_view type)
{
    noteRead();
    return peek(type);
}

std::optional<std::string> SimPasteboard::peek(std::string_view type)
{
    auto state = read();
    if (state.items.empty())
        return std::nullopt;
    for (const auto& [itemType, bytes] : state.items.front())
        if (itemType == type)
            return bytes;
    return std::nullopt;
}

void SimPasteboard::personCopies(std::string_view text)
{
    personCopies({ PasteboardItem { { std::string(kPlainTextType), std::string(text) } } });
}

void SimPasteboard::personCopies(const std::vector<PasteboardItem>& items)
{
    update([&](State& state) {
        state.items = items;
        state.changeCount = advanced(state.changeCount, 2); // emptied, then written
        return true;
    });
}

SimPasteboards::SimPasteboards(fs::path sharedFolder)
    : general_(std::move(sharedFolder))
{
}

std::shared_ptr<Pasteboard> SimPasteboards::named(std::string name)
{
    // A new name first gets an empty pointer, filled below; later calls return the same board
    // until release.
    auto& board = named_[std::move(name)];
    if (!board)
        board = std::make_shared<SimPasteboard>();
    return board;
}

// A caller still holding the board keeps it alive, but the next named() with this name makes a
// new, empty one.
void SimPasteboards::release(std::string name) { named_.erase(name); }

} // namespace velmot::platform::sim
