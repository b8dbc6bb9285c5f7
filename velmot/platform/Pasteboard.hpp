#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmot::platform {

// One clipboard item: its data under each type it offers, in the order written.
using PasteboardItem = std::vector<std::pair<std::string /*type*/, std::string /*bytes*/>>;

// The type of plain UTF-8 text.
inline constexpr std::string_view kPlainTextType = "public.utf8-plain-text";

// How the system lets this program read the clipboard: anything but always-allow shows the
// paste alert when the program reads another app's content.
enum class AccessBehavior { defaultBehavior = 0, ask = 1, alwaysAllow = 2, alwaysDeny = 3 };

// A clipboard. Its change count goes up whenever anyone empties or writes it, so a reader can
// tell whether the content is still the one it saw. Main sequence only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual int64_t changeCount() = 0;
    // Empties the board for a new write and answers the new change count. `currentHostOnly`
    // keeps the coming content off other devices.
    virtual int64_t prepareForNewContents(bool currentHostOnly) = 0;
    // Adds the items after what is there; false when the write failed.
    virtual bool writeItems(const std::vector<PasteboardItem>& items) = 0;
    // Deep copies of every item.
    virtual std::vector<PasteboardItem> items() = 0;
    // Every type any item offers, each once, in order of appearance.
    virtual std::vector<std::string> types() = 0;
    // The first item's data under `type`.
    virtual std::optional<std::string> string(std::string_view type) = 0;
    virtual AccessBehavior accessBehavior() = 0;
};

// The system's clipboards: the general one everybody shares, and private named ones.
class Pasteboards {
public:
    virtual ~Pasteboards() = default;
    virtual Pasteboard& general() = 0;
    // The board with this name, made on first use; the same one until released.
    virtual std::shared_ptr<Pasteboard> named(std::string name) = 0;
    virtual void release(std::string name) = 0;
};

} // namespace velmot::platform
