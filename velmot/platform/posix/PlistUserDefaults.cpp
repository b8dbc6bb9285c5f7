#include "velmot/platform/posix/PlistUserDefaults.hpp"

#include "velmot/platform/BadCopies.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/StateWrites.hpp"

#include <cerrno>
#include <memory>
#include <unicode/timezone.h>

namespace velmot::platform::posix {

namespace fs = std::filesystem;

fs::path PlistUserDefaults::standardPath()
{
    return Environment::home() / "Library" / "Preferences" / (std::string(kBundleIdentifier) + ".plist");
}

PlistUserDefaults::PlistUserDefaults(fs::path file)
    : file_(std::move(file))
{
}

PlistUserDefaults::Stored PlistUserDefaults::read() const
{
    if (!PrivateFile::somethingAt(file_))
        return {};
    std::string bytes;
    try {
        bytes = PrivateFile::read(file_, PrivateFile::Limit::document);
    } catch (const PosixError& failure) {
        if (failure.code() == ENOENT)
            return {};
        return { {}, PrivateFile::readFailure(failure, PrivateFile::Limit::document) };
    } catch (const std::exception& failure) {
        return { {}, failure.what() };
    }
    auto list = PropertyList::parse(bytes);
    if (!list)
        return { {}, "not an XML property list this program reads" };
    const auto* dict = list->get<PropertyDict>();
    if (!dict)
        return { {}, "not a dictionary" };
    return { *dict, std::nullopt };
}

bool PlistUserDefaults::setAside(const std::string& reason) const
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    auto copy = badCopyName(file_, std::chrono::system_clock::now(), *zone);
    auto name = file_.filename().string();
    bool moved = !PrivateFile::somethingAt(copy) && !FileFaults::check(file_, FileOp::rename);
    if (moved) {
        std::error_code error;
        fs::rename(file_, copy, error);
        moved = !error;
    }
    if (!moved) {
        logStamped(name + " did not read (" + reason + ") and could not be set aside: left as it was, not changed");
        return false;
    }
    logStamped(name + " did not read (" + reason + "): kept as " + copy.filename().string() + ", started again");
    pruneBadCopies(file_);
    return true;
}

PropertyValue PlistUserDefaults::get(std::string_view key)
{
    std::lock_guard lock(mutex_);
    auto stored = read();
    auto found = stored.values.find(std::string(key));
    return found == stored.values.end() ? PropertyValue() : found->second;
}

void PlistUserDefaults::set(std::string_view key, PropertyValue value)
{
    if (platform::StateWrites::stopped.load())
        return;
    std::lock_guard lock(mutex_);
    auto stored = read();
    // What another tool or a person wrote is never replaced unseen: it is moved aside first.
    if (stored.unreadable && !setAside(*stored.unreadable))
        return;
    auto& values = stored.values;
    auto name = std::string(key);
    if (value.isAbsent()) {
        if (values.erase(name) == 0)
            return;
    } else {
        values[name] = std::move(value);
    }
    try {
        PrivateFile::write(PropertyList::xml(PropertyValue(std::move(values))), file_);
    } catch (const std::exception&) {
        // The system's defaults report nothing either; the earlier file stays.
    }
}

void PlistUserDefaults::remove(std::string_view key) { set(key, PropertyValue()); }

void PlistUserDefaults::removePersistentDomain(std::string_view domain)
{
    if (domain != kBundleIdentifier)
        return;
    std::lock_guard lock(mutex_);
    if (FileFaults::check(file_, FileOp::remove))
        return;
    std::error_code ignored;
    fs::remove(file_, ignored);
}

} // namespace velmot::platform::posix
