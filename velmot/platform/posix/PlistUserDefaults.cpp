#include "velmot/platform/posix/PlistUserDefaults.hpp"

#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/StateWrites.hpp"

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

PropertyDict PlistUserDefaults::read() const
{
    try {
        auto list = PropertyList::parse(PrivateFile::read(file_, PrivateFile::Limit::document));
        if (list)
            if (const auto* dict = list->get<PropertyDict>())
                return *dict;
    } catch (const std::exception&) {
        // Defaults that do not read are none, as with no file.
    }
    return {};
}

PropertyValue PlistUserDefaults::get(std::string_view key)
{
    std::lock_guard lock(mutex_);
    auto values = read();
    auto found = values.find(std::string(key));
    return found == values.end() ? PropertyValue() : found->second;
}

void PlistUserDefaults::set(std::string_view key, PropertyValue value)
{
    if (platform::StateWrites::stopped.load())
        return;
    std::lock_guard lock(mutex_);
    auto values = read();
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
