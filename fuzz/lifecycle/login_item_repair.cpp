// The repair of an agent file a person or another program may have edited: a file that is not
// repaired stays byte for byte, and a repaired one names this copy first and keeps every other
// entry as pugixml's own tree holds it.
#include "FuzzSupport.hpp"
#include "PropertyListTree.hpp"
#include "platform/XmlKept.hpp"

#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/posix/PosixFileSystem.hpp"

#include <fstream>

using namespace velmot;
namespace fs = std::filesystem;
using platform::PropertyArray;
using platform::PropertyDict;

namespace {

const fs::path& executable()
{
    static const fs::path path = [] {
        auto at = fuzz::scratch() / "Applications/velmot.app/Contents/MacOS/velmot";
        fs::create_directories(at.parent_path());
        std::ofstream(at) << "#!/bin/sh\n";
        fs::permissions(at, fs::perms::owner_all);
        return at;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = fuzz::bytes(data, size);
    auto file = fuzz::scratch() / "agent.plist";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    platform::posix::PosixFileSystem files;
    KeptLog quiet;
    auto outcome = LoginItem::repair(file, executable(), true, files);
    auto now = PrivateFile::read(file);
    if (outcome.kind != LoginItem::Repair::Kind::repaired) {
        fuzz::check(now == text, "a file that is not repaired stays byte for byte");
        return 0;
    }
    auto before = fuzz::propertyListTreeDict(text);
    auto after = fuzz::propertyListTree(now);
    fuzz::check(before && after, "a repaired file was a list and is one");
    auto expected = *before;
    const auto* arguments = expected["ProgramArguments"].get<PropertyArray>();
    fuzz::check(arguments && !arguments->empty(), "a repaired file had program arguments");
    auto program = *arguments;
    program.front() = executable().string();
    expected["ProgramArguments"] = program;
    fuzz::check(fuzz::sameValue(*after, fuzz::keptByXml(platform::PropertyValue(expected))), "a repaired file keeps every other entry");
    return 0;
}
