// The update's download as the updater makes it: the archive comes from a server the first byte
// sets up, signed with the maker's key, signed by a stranger, changed after signing, or signed but
// longer than the feed says; the rest of the input is the archive. Whatever comes, nothing unverified is
// unpacked, a refused download leaves staging empty, nothing above staging changes, every link an
// accepted one leaves resolves inside staging, and an accepted one is fetched again over itself.
#include "FuzzSupport.hpp"
#include "UpdateStaging.hpp"

#include "velmot/platform/UpdateArchive.hpp"
#include "velmot/platform/UpdateFramework.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/StubTransport.hpp"
#include "tests/SigningKey.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>

using namespace velmot;
using namespace velmot::platform;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveURL = "http://127.0.0.1/velmot-2.tar";

enum class Road { signedByTheMaker, signedByAStranger, changedAfterSigning, longerThanTheFeedSays };

// The simulated machine's facilities, but requests go through `http`.
Platform withSessions(Platform& s, HttpSessionFactory& http)
{
    return Platform { s.runLoop, s.clock, s.pool, s.appCenter, s.workspaceCenter, s.distributedCenter, s.eventTaps,
        s.keyboard, s.permissions, s.preferences, s.process, s.screens, s.workspace, s.textMeasure, s.fileSystem,
        s.network, s.parakeet, s.keyboardLayout, s.accessibility, s.pasteboards, s.session, http, s.keychain,
        s.audio, s.sounds, s.languageModel, s.whisper, s.bundle, s.defaults, s.hotKeys, s.notifications, s.tools,
        s.statusBar, s.application };
}

// The updater on a simulated machine whose requests the stub answers, trusting the maker's key.
struct Machine {
    Machine()
    {
        env.bundle().setInfo(std::string(UpdateSettings::kPublicKeyKey), maker.publicBase64());
        framework.emplace(platform);
    }

    // Only the archive is asked for.
    HttpResult answer(const HttpRequest&) const
    {
        HttpResponse response;
        response.httpVersion = "HTTP/1.1";
        response.status = 200;
        response.body = served;
        return response;
    }

    test::KeyPair maker;
    test::KeyPair stranger;
    std::string served; // the archive's bytes as the server sends them
    sim::SimEnvironment env;
    HttpSessionFactory http { [this] {
        return std::make_shared<sim::StubTransport>([this](const HttpRequest& request) { return answer(request); });
    } };
    Platform platform = withSessions(env.platform(), http);
    std::optional<UpdateFramework> framework;
};

Machine& machine()
{
    static Machine made;
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    auto& m = machine();
    auto road = static_cast<Road>(data[0] & 3);
    unsigned amount = data[0] >> 2; // where the changed byte sits, or how much longer the download is
    std::string archive(fuzz::bytes(data + 1, size - 1));

    // The folder above staging holds one file of its own, whose link count shows a hard link to it.
    auto above = fuzz::scratch() / "above";
    auto staging = above / "staging";
    auto keep = above / "keep";
    if (!fs::exists(keep)) {
        fs::create_directories(above);
        std::ofstream(keep) << "kept";
    }

    // The feed gives the archive's length; the download may differ from what was signed, or be
    // signed whole (by the maker, even) and still be longer than the feed says.
    m.served = archive;
    if (road == Road::changedAfterSigning && !archive.empty())
        m.served[archive.size() * amount / 64] ^= static_cast<char>(1 + amount);
    if (road == Road::longerThanTheFeedSays)
        m.served.append(1 + amount * 8, '\0');
    const auto& signedBytes = road == Road::longerThanTheFeedSays ? m.served : archive;
    UpdateItem item { "2.0", "2", std::string(kArchiveURL), archive.size(),
        (road == Road::signedByAStranger ? m.stranger : m.maker).sign(signedBytes) };
    bool verified = road != Road::signedByAStranger && m.served == archive;

    auto staged = m.framework->fetchArchive(item, staging);
    std::error_code ignored;
    bool stagingEmpty = !fs::exists(staging, ignored) || fs::is_empty(staging, ignored);
    fuzz::check(verified || !staged, "only the maker's exact archive is accepted");
    fuzz::check(verified || stagingEmpty, "nothing unverified is unpacked");
    if (!staged)
        fuzz::check(stagingEmpty, "staging is empty after a refusal");
    else
        fuzz::check(fuzz::allInside(staging), "every unpacked link resolves inside staging");
    auto checkAbove = [&] {
        auto names = fuzz::namesIn(above);
        fuzz::check(names == std::vector<std::string> { "keep" } || names == std::vector<std::string> { "keep", "staging" },
            "nothing is written next to staging");
        fuzz::check(fuzz::namesIn(fuzz::scratch()) == std::vector<std::string> { "above" }, "nothing is written above staging");
        struct stat kept {};
        fuzz::check(::lstat(keep.c_str(), &kept) == 0 && S_ISREG(kept.st_mode) && kept.st_nlink == 1
                && fuzz::contentOf(keep) == "kept",
            "the file beside staging is unchanged");
    };
    checkAbove();

    // An accepted update left in staging, never installed, does not stand in the next download's way.
    if (staged) {
        auto again = m.framework->fetchArchive(item, staging);
        fuzz::check(static_cast<bool>(again), "an accepted archive is accepted again over itself");
        checkAbove();
    }
    fuzz::check(!UpdateArchive::empty(staging), "staging can always be emptied");
    return 0;
}
