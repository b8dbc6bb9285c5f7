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
#include <cstring>
#include <memory>
#include <unicode/timezone.h>

namespace velmot::platform::posix {

namespace fs = std::filesystem;

namespace {

// Why a write failed, as the log says it: the system's words for an errno, without the path.
std::string whyNotWritten(const std::exception& failure)
{
    if (const auto* posix = dynamic_cast<const PosixError*>(&failure))
        return std::strerror(posix->code());
    if (const auto* filesystem = dynamic_cast<const fs::filesystem_error*>(&failure))
        return filesystem->code().message();
    return failure.what();
}

} // namespace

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
        return { {}, PrivateFile::readFailure(failure, PrivateFile::Limit::document), false };
    } catch (const std::exception& failure) {
        return { {}, failure.what(), false };
    }
    auto list = PropertyList::parse(bytes);
    if (!list)
        return { {}, "not an XML property list this program reads" };
    if (!list->get<PropertyDict>())
        return { {}, "not a dictionary" };
    // As the next change writes them: a key that holds what XML cannot hold is the key without it.
    auto values = PropertyList::asWritten(std::move(*list));
    return { std::get<PropertyDict>(std::move(values.value)), std::nullopt };
}

const PlistUserDefaults::Stored& PlistUserDefaults::current()
{
    // Taken before the read: a change in between is then read now and again at the next call,
    // never missed.
    auto now = PrivateFile::stamp(file_);
    if (!stored_ || !stored_->lasting || now != stamp_) {
        stored_ = read();
        stamp_ = now;
    }
    return *stored_;
}

bool PlistUserDefaults::setAside(const std::string& reason)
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
        // Said once for this version of the file and reason, not at every change asked for.
        auto stuck = std::make_pair(stamp_, reason);
        if (stuck_ != stuck)
            logStamped(name + " did not read (" + reason
                + ") and could not be set aside: left as it was, changes hold until Velmot quits");
        stuck_ = std::move(stuck);
        return false;
    }
    logStamped(name + " did not read (" + reason + "): kept as " + copy.filename().string() + ", started again");
    pruneBadCopies(file_);
    return true;
}

PropertyValue PlistUserDefaults::get(std::string_view key)
{
    std::lock_guard lock(mutex_);
    if (auto held = unwritten_.find(PropertyList::textAsWritten(key)); held != unwritten_.end())
        return held->second;
    const auto& values = current().values;
    auto found = values.find(std::string(key));
    return found == values.end() ? PropertyValue() : found->second;
}

void PlistUserDefaults::set(std::string_view key, PropertyValue value)
{
    if (platform::StateWrites::stopped.load())
        return;
    std::lock_guard lock(mutex_);
    // Held first: whatever becomes of the write, this process reads the change from now on.
    unwritten_[PropertyList::textAsWritten(key)] = value.isAbsent() ? PropertyValue() : PropertyList::asWritten(std::move(value));
    current();
    // What another tool or a person wrote is never replaced unseen: it is moved aside first.
    if (stored_->unreadable && !setAside(*stored_->unreadable))
        return;
    // Values and keys as written: each change stands over any key that is the same once written.
    auto& values = stored_->values;
    bool changed = false;
    for (const auto& [name, held] : unwritten_) {
        if (!held.isAbsent()) {
            values[name] = held;
            changed = true;
        } else if (values.erase(name) != 0) {
            changed = true;
        }
    }
    if (!changed) {
        unwritten_.clear();
        return;
    }
    // Changed in place, without a copy of a large file's values: should the write fail, the next
    // call reads the file again, and the changes stay held.
    PropertyValue whole(std::move(values));
    stored_.reset();
    try {
        stamp_ = PrivateFile::write(PropertyList::xml(whole), file_);
    } catch (const std::exception& failure) {
        if (!std::exchange(writeFailed_, true))
            logStamped(file_.filename().string() + " could not be written (" + whyNotWritten(failure)
                + "): changes hold until Velmot quits");
        return;
    }
    unwritten_.clear();
    writeFailed_ = false;
    stored_ = Stored { std::get<PropertyDict>(std::move(whole.value)), std::nullopt };
}

void PlistUserDefaults::remove(std::string_view key) { set(key, PropertyValue()); }

void PlistUserDefaults::removePersistentDomain(std::string_view domain)
{
    if (domain != kBundleIdentifier)
        return;
    std::lock_guard lock(mutex_);
    unwritten_.clear();
    if (FileFaults::check(file_, FileOp::remove))
        return;
    std::error_code ignored;
    fs::remove(file_, ignored);
}

} // namespace velmot::platform::posix
