/*
 * Checks the text handling around a model server: how a typed host becomes a URL or is refused,
 * when that URL deserves a warning, how connection trouble is worded, and how served model names
 * map to registry ids and back. The helpers turn optional results into plain strings, flags or
 * engines, so a refusal shows up as an ordinary mismatch in a row. The scratch settings are
 * created before the first section and must outlive the last one.
 */
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/selftest/kit/PrintedTypes.hpp"
#include "velmot/selftest/kit/ScratchSettings.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

namespace {

// Sample hosts: a remote server, a Mac on the local network, and another host.
constexpr std::string_view kRemote = "omlx.example.com";
constexpr std::string_view kBonjour = "studio.local";
constexpr std::string_view kOther = "elsewhere.test";

// Gives "nil" for a refused address, so accepted and refused inputs can be compared in the same
// way.
std::string address(std::string_view typed)
{
    auto url = OMLX::address(typed);
    return url ? url->absoluteString() : "nil";
}

// False covers both an address that is refused and one that is accepted without a warning.
bool warned(std::string_view typed)
{
    auto url = OMLX::address(typed);
    return url && OMLX::insecureWarning(*url).has_value();
}

void addresses(Checks& checks)
{
    checks.heading("OMLX.address");
    const std::string R(kRemote);
    const std::string M(kBonjour);
    const std::string E(kOther);
    // A private network address still counts as another machine, so without a scheme it gets
    // https. Only loopback hosts default to http, as the rows further down show.
    checks.expect(address("192.168.1.5:8000"), "https://192.168.1.5:8000", "a bare host off this Mac gains https");
    checks.expect(address(M + ":8000"), "https://" + M + ":8000", "bonjour name, same");
    checks.expect(address("https://" + R + ":443"), "https://" + R + ":443", "an explicit scheme is kept");
    checks.expect(address("http://" + R + ":8000"), "http://" + R + ":8000", "including an explicit http");
    checks.expect(address("  127.0.0.1:8000  "), "http://127.0.0.1:8000", "loopback keeps http, space is trimmed");
    checks.expect(address("localhost:8000"), "http://localhost:8000", "and so does localhost by name");
    checks.expect(address(""), "nil", "empty is not an address");
    checks.expect(address(":8000"), "nil", "a port with no host is not an address");
    checks.expect(address("ftp://" + R + ":8000"), "nil", "a scheme velmot does not speak is not an address");
    checks.expect(address("file:///etc/hosts"), "nil", "and neither is a local file");
    // In a URL everything between the scheme and the @ is userinfo, so this one would connect to
    // elsewhere.test although it appears to begin with the other host.
    checks.expect(address("https://" + R + "@" + E + ":8000"), "nil",
        "userinfo puts the real host after the @, so it is refused");
    checks.expect(address("https://user:qx@" + R + ":8000"), "nil", "a password in the address, same");
    checks.expect(address("https://" + R + ":8000?model=x"), "nil", "a query never reaches the request");
    checks.expect(address("https://" + R + ":8000#frag"), "nil", "nor does a fragment");
    checks.expect(address("https://" + R + ":0"), "nil", "port 0 is not a server");
    // Ports are 16-bit numbers, so 65535 is the highest one there is.
    checks.expect(address("https://" + R + ":99999"), "nil", "nor is a port past 65535");
    checks.expect(address("HTTPS://" + R + ":8000"), "https://" + R + ":8000", "an upper-case scheme is the same scheme");
    checks.expect(address("http://" + R + ":8000/"), "http://" + R + ":8000",
        "a trailing slash is trimmed, because appending(path:) would double it");
    // Only the scheme is compared, which leaves open how the bracketed host is printed. A refused
    // address would leave this empty and fail the row.
    std::optional<std::string> scheme;
    if (auto url = OMLX::address("[::1]:8000"))
        scheme = url->scheme;
    checks.expect(scheme, std::optional<std::string>("http"), "a bracketed IPv6 loopback keeps http");
    checks.expect(OMLX::isLoopback("::1"), true, "and ::1 is loopback with brackets or without");
}

void warnings(Checks& checks)
{
    checks.heading("OMLX.insecureWarning");
    const std::string R(kRemote);
    checks.expect(warned("http://" + R + ":8000"), true, "explicit http off this Mac is warned about");
    checks.expect(warned("http://127.0.0.1:8000"), false, "loopback is not, because nothing leaves the Mac");
    checks.expect(warned("http://localhost:8000"), false, "nor localhost by name");
    checks.expect(warned("https://" + R), false, "nor an https server");
    // The warning is judged on the URL that address() returns and not on the typed text, so the
    // https added there is what keeps this quiet.
    checks.expect(warned(R + ":8000"), false, "and a bare host resolved to https needs no warning");

    // The texts are copied into strings because the Trouble objects are temporaries that end with
    // their statements.
    const std::string untrusted = OMLX::Trouble::untrusted().what();
    const std::string unreachable = OMLX::Trouble::unreachable().what();
    checks.expect(untrusted.find("certificate") != std::string::npos, true,
        "an unverifiable certificate is reported as one");
    // Only the two texts are compared, so they must differ in wording even if they share phrases.
    checks.expect(untrusted == unreachable, false, "and not as the unreachable case, whose remedy is different");
    checks.expect(untrusted.find("does not speak HTTPS") != std::string::npos, true,
        "a server with no TLS at all is covered by the same message");
    checks.expect(untrusted.find("http://") != std::string::npos, true,
        "and the explicit-cleartext remedy is named, since https is now the default");
}

// An id the registry does not know gives an empty result, which then differs from the engine the
// row expects.
std::optional<Engine> engineOf(std::string_view id)
{
    if (auto model = ModelRegistry::find(id))
        return model->engine;
    return std::nullopt;
}

void modelIDs(Checks& checks)
{
    using Name = std::optional<std::string>;
    checks.heading("OMLX model ids");
    // The first two rows make a round trip: whisper-large-v3 becomes omlx:whisper-large-v3 and
    // then comes back unchanged.
    checks.expect(ModelRegistry::omlxID("whisper-large-v3"), "omlx:whisper-large-v3", "a served name gains the prefix");
    checks.expect(ModelRegistry::servedName("omlx:whisper-large-v3"), Name("whisper-large-v3"), "and comes back out of it");
    checks.expect(ModelRegistry::servedName("parakeet-tdt-0.6b"), Name {}, "one of velmot's own is not oMLX's");
    // The prefix alone would leave an empty name, which has to be reported as no name and not as
    // an empty string.
    checks.expect(ModelRegistry::servedName("omlx:"), Name {}, "a prefix with no name is not a model");
    checks.expect(engineOf("omlx:whisper-large-v3"), std::optional(Engine::omlx),
        "the registry resolves an oMLX id without asking the server");
    checks.expect(engineOf("parakeet-tdt-0.6b"), std::optional(Engine::parakeet), "and still resolves velmot's own");
    Name unknown;
    if (auto model = ModelRegistry::find("nonsense"))
        unknown = model->id;
    checks.expect(unknown, Name {}, "an unknown id is still unknown");
}

} // namespace

void SelfTest::omlxIdentifiers(Checks& checks)
{
    // The trouble texts name the server of the settings in force: scratch ones, so that no row
    // depends on the person's file.
    const ScratchSettings settings("velmot-selftest-omlx-");
    addresses(checks);
    warnings(checks);
    modelIDs(checks);
}

} // namespace velmot
