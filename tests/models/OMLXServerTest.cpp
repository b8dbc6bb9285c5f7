/*
 * Exercises the functions of `OMLX` from the outside: which request each one sends, and which
 * value or `Trouble` comes back for a given reply. Most tests start a `LoopbackServer` with a
 * fixed answer, write its address to the `omlx_host` setting, call through the fixture's link and
 * then read what the server recorded. Where a server cannot see or produce the detail (raw body
 * bytes, time-outs, particular transport errors), a `StubTransport` takes its place. The address
 * lives in `Config` and not in the link, so it has to be set before the call it is meant for.
 */
#include "velmot/models/OMLX.hpp"

#include "velmot/platform/kit/LoopbackServer.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/models/OMLXKey.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/StubTransport.hpp"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmot {

namespace OMLX {
    // GoogleTest finds this printer by argument-dependent lookup, so it sits in `Trouble`'s own
    // namespace and not in the unnamed one below. With it a failed comparison shows the trouble's
    // message.
    void PrintTo(const Trouble& trouble, std::ostream* out) { *out << "Trouble(" << trouble.what() << ")"; }
}

namespace {

using namespace std::chrono_literals;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::UrlError;
using platform::headerValue;
using loopback::Answer;
using loopback::LoopbackServer;
using loopback::SeenRequest;
using Kind = OMLX::Trouble::Kind;

// Two of the six entries are usable. The others each miss by one thing: a language model, no id, a
// type in capitals, and an id that is a number. Such entries are passed over without spoiling the
// list, while an entry that is no object at all makes the whole reply `noStatus`.
constexpr std::string_view kStatusReply = R"({"models":[
    {"id":"whisper-large-v3","model_type":"audio_stt"},
    {"id":"qwen3-8b","model_type":"llm"},
    {"id":"parakeet-tdt","model_type":"audio_stt"},
    {"model_type":"audio_stt"},
    {"id":"odd","model_type":"AUDIO_STT"},
    {"id":7,"model_type":"audio_stt"}]})";

// A terminal title, a bell, a screen clear, a colour, a backspace, a right-to-left override, a
// byte-order mark and line breaks, as a JSON string's content; and what is left of it to print.
constexpr std::string_view kHostile = R"(a\u001b]0;title\u0007b\u001b[2Jc\u202ed\r\ne\u001b[31mf\u0008\ufeff)";
// Only the control characters go, not the printable rest of their sequences, so `]0;title` and
// `[2J` stay. The carriage return and the line feed each become a space, hence the two spaces
// between `d` and `e`; the override, the backspace and the byte-order mark leave nothing behind.
constexpr std::string_view kSafe = "a]0;titleb[2Jcd  e[31mf";

// Adds the quotes and escapes nothing: the argument is already the inside of a JSON string, with
// its escapes written out. A bare quote in it would end the string early.
std::string quoted(std::string_view json) { return std::string("\"") + std::string(json) + "\""; }

// What a call ended with: its trouble, or none.
template <class Call> std::optional<OMLX::Trouble> troubleOf(Call call)
{
    // Only a `Trouble` becomes a value. Any other exception goes on to GoogleTest and fails the
    // test, so a wrong exception type cannot pass for "no trouble".
    try {
        call();
    } catch (const OMLX::Trouble& trouble) {
        return trouble;
    }
    return std::nullopt;
}

// Bytes that a careless body would break: a NUL, a high byte, a line break and dashes.
const std::vector<uint8_t> kWav
    = { 'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0xFF, '\r', '\n', '-', '-' };

// GoogleTest builds a new fixture for each test, so every test has its own environment and link.
// Rows of a table inside one test share them, and have to undo what the row before them stored.
class OMLXServerTest : public ::testing::Test {
protected:
    // The setting keeps the address after the server is gone, so a test that makes a new server
    // for each row has to call this again for each one.
    void pointAt(const LoopbackServer& server) { Config::set("omlx_host", server.url()); }
    void writeOMLXSettings(std::string_view text)
    {
        auto file = env_.home() / ".omlx/settings.json";
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before a request can look for the key in it.
        std::ofstream(file) << text;
    }

    // Must stay above `link_`: members are initialised in the order they are declared, and the
    // link is made from this environment's HTTP session and keychain.
    platform::sim::SimEnvironment env_;
    OMLX::Link link_ = OMLX::link(env_.http(), env_.keychain());
};

// `ElementsAre` compares the order as well as the ids, so a sorted list would fail here:
// "parakeet-tdt" would come first.
TEST_F(OMLXServerTest, speechModelsKeepOnlySpeechEntriesInTheServersOrder)
{
    LoopbackServer server([](const SeenRequest&) { return Answer { 200, std::string(kStatusReply) }; });
    pointAt(server);
    EXPECT_THAT(OMLX::speechModels(link_), ::testing::ElementsAre("whisper-large-v3", "parakeet-tdt"));

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/v1/models/status");
    // No key was stored for this test, and then the header is left out altogether, not sent empty.
    EXPECT_FALSE(headerValue(seen[0].headers, "Authorization"));
}

// A usable status reply is a 200 whose body is an object with a `models` list made of objects.
// Anything less is `noStatus`, except that 401 and 403 ask for a key whatever their body holds,
// even a well-formed list.
TEST_F(OMLXServerTest, statusRepliesThatSayNothingUsable)
{
    struct Case {
        std::string_view name;
        Answer answer;
        std::optional<Kind> trouble;
        size_t ids = 0;
    };
    const Case cases[] = {
        { "empty list", { 200, R"({"models":[]})" }, std::nullopt },
        { "no models key", { 200, R"({"data":[]})" }, Kind::noStatus },
        { "models not a list", { 200, R"({"models":{}})" }, Kind::noStatus },
        { "an entry that is not an object", { 200, R"({"models":[{"id":"a","model_type":"audio_stt"},"b"]})" },
            Kind::noStatus },
        { "not JSON", { 200, "<html>oMLX</html>", "text/html" }, Kind::noStatus },
        { "a list at the top", { 200, "[]" }, Kind::noStatus },
        { "server error", { 500, R"({"models":[]})" }, Kind::noStatus },
        { "not found", { 404, "" }, Kind::noStatus },
        { "unauthorized", { 401, R"({"models":[]})" }, Kind::needsKey },
        { "forbidden", { 403, "" }, Kind::needsKey },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const SeenRequest&) { return c.answer; });
        pointAt(server);
        // Stays empty when the call throws. For the row whose second entry is the string "b", this
        // shows that the good entry "a" before it is not handed out as a partial list.
        std::vector<std::string> ids;
        auto trouble = troubleOf([&] { ids = OMLX::speechModels(link_); });
        // Both sides are optionals, so a row without a trouble demands that the call returned. An
        // empty list is such a row: a server with no models is a valid answer and no failure.
        EXPECT_EQ(trouble ? std::optional(trouble->kind()) : std::nullopt, c.trouble);
        EXPECT_TRUE(ids.empty());
    }
}

TEST_F(OMLXServerTest, servedIdsComeOutAsTypedTextIsMade)
{
    // One with nothing left is no model.
    LoopbackServer status([](const SeenRequest&) {
        // Three entries give one id in each list. The second holds nothing but an escape and a
        // bell, so cleaning leaves it empty and it is dropped; the third has the same raw id as
        // the first and is told apart by its type alone.
        return Answer { 200,
            R"({"models":[{"id":)" + quoted(kHostile) + R"(,"model_type":"audio_stt"},
                {"id":"\u001b\u0007","model_type":"audio_stt"},
                {"id":)" + quoted(kHostile) + R"(,"model_type":"llm"}]})" };
    });
    pointAt(status);
    EXPECT_THAT(OMLX::speechModels(link_), ::testing::ElementsAre(kSafe));
    EXPECT_THAT(OMLX::languageModels(link_), ::testing::ElementsAre(kSafe));
}

// Three ways to go: a 200 with an object gives the object, a 201 with the same body gives nothing,
// and neither does a 200 whose body is valid JSON but a bare number. None of them throws.
TEST_F(OMLXServerTest, getAnswersTheObjectOfA200AndNothingElse)
{
    LoopbackServer server([](const SeenRequest& request) {
        if (request.target == "/ok")
            return Answer { 200, R"({"a":1})" };
        if (request.target == "/created")
            return Answer { 201, R"({"a":1})" };
        return Answer { 200, "42" };
    });
    pointAt(server);
    EXPECT_EQ(OMLX::get(link_, "/ok"), nlohmann::json({ { "a", 1 } }));
    EXPECT_FALSE(OMLX::get(link_, "/created"));
    EXPECT_FALSE(OMLX::get(link_, "/number"));
}

TEST_F(OMLXServerTest, requestPathsAreAppendedAfterTheServersOwnPath)
{
    LoopbackServer server([](const SeenRequest&) { return Answer { 200, R"({"models":[]})" }; });
    // The slashes at the end of the setting are dropped before the request path is added:
    // `/omlx//` and `/v1/models/status` make `/omlx/v1/models/status`, with no doubled slash
    // between them.
    Config::set("omlx_host", server.url() + "/omlx//");
    OMLX::speechModels(link_);
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].target, "/omlx/v1/models/status");
}

TEST_F(OMLXServerTest, transcriptionUploadsOneMultipartBodyAndTrimsTheText)
{
    LoopbackServer server([](const SeenRequest&) { return Answer { 200, R"({"text":"  hello world \n"})" }; });
    pointAt(server);
    // White space is taken off both ends only; the space between the two words stays.
    EXPECT_EQ(OMLX::transcribe(link_, kWav, "mlx-community/whisper-large-v3"), "hello world");

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/audio/transcriptions");
    // A missing header becomes an empty string here, which fails the match instead of reading an
    // empty optional. The pattern has to cover the whole value: the fixed prefix, then a UUID in
    // capitals.
    EXPECT_THAT(headerValue(seen[0].headers, "Content-Type").value_or(""),
        ::testing::MatchesRegex("multipart/form-data; boundary=velmot-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                "[0-9A-F]{12}"));
    // What the server read out of the body.
    ASSERT_EQ(seen[0].parts.size(), 2u);
    // The parts are told apart by name, since their order is not what this test is about; the
    // byte-for-byte test below fixes it. Only the first part's name is looked at, and the content
    // checks that follow would show a wrong pairing.
    const auto& file = seen[0].parts[0].name == "file" ? seen[0].parts[0] : seen[0].parts[1];
    const auto& model = seen[0].parts[0].name == "model" ? seen[0].parts[0] : seen[0].parts[1];
    EXPECT_EQ(model.content, "mlx-community/whisper-large-v3");
    EXPECT_EQ(model.filename, "");
    EXPECT_EQ(file.filename, "take.wav");
    EXPECT_EQ(file.contentType, "audio/wav");
    // Built from iterators because the bytes contain NULs: a string made from a plain character
    // pointer would end at the first one, six bytes into the file.
    EXPECT_EQ(file.content, std::string(kWav.begin(), kWav.end()));
}

// The server parses a multipart body and keeps no raw copy: the exact bytes are read where the
// request is handed to the transport.
TEST_F(OMLXServerTest, multipartBodyByteForByteWithANewBoundaryEachTime)
{
    // Answers every request with a text that `transcribe` accepts, so both calls return normally
    // and leave their requests to be read back.
    auto stub = std::make_shared<platform::sim::StubTransport>(
        [](const HttpRequest&) { return HttpResponse { 200, "HTTP/1.1", {}, R"({"text":"ok"})" }; });
    platform::HttpSession session(stub);
    // A link of its own, because the fixture's link goes through the environment's real session
    // and would never reach the stub.
    OMLX::Link link { session, env_.keychain() };
    OMLX::transcribe(link, kWav, "whisper-large-v3");
    OMLX::transcribe(link, kWav, "whisper-large-v3");

    auto requests = stub->requests();
    ASSERT_EQ(requests.size(), 2u);
    std::string boundaries[2];
    for (int i = 0; i < 2; ++i) {
        std::string contentType = headerValue(requests[i].headers, "Content-Type").value_or("");
        std::string prefix = "multipart/form-data; boundary=";
        ASSERT_TRUE(contentType.starts_with(prefix));
        std::string boundary = contentType.substr(prefix.size());
        // Seven characters for `velmot-` and 36 for a UUID with its four dashes.
        EXPECT_EQ(boundary.size(), 7u + 36u);
        // The boundary is taken from the header and put into the body, so the two must agree. The
        // model comes first, then the file with its bytes unencoded. The line break in front of
        // the closing boundary belongs to the delimiter and not to the file, so a parser does not
        // count it as content.
        std::string expected = "--" + boundary + "\r\n"
            + "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
            + "whisper-large-v3\r\n"
            + "--" + boundary + "\r\n"
            + "Content-Disposition: form-data; name=\"file\"; filename=\"take.wav\"\r\n"
            + "Content-Type: audio/wav\r\n\r\n"
            + std::string(kWav.begin(), kWav.end())
            + "\r\n--" + boundary + "--\r\n";
        EXPECT_EQ(requests[i].body, expected);
        boundaries[i] = boundary;
    }
    // Read after the loop, when both are known. The two calls had the same input, so only a
    // boundary made afresh for each request can differ.
    EXPECT_NE(boundaries[0], boundaries[1]);
}

// The status decides first. 401 and 403 ask for a key without regard to the body; 200 must give a
// string `text`; every other status, 201 included, is a bad reply that carries the server's own
// `error.message` if that is a string, and otherwise the status number.
TEST_F(OMLXServerTest, transcriptionRepliesByStatus)
{
    struct Case {
        std::string_view name;
        Answer answer;
        // A string is the text the call must return, a `Trouble` is what it must throw.
        std::variant<std::string, OMLX::Trouble> expected;
    };
    const Case cases[] = {
        { "text trimmed", { 200, R"({"text":" word \n"})" }, std::string("word") },
        { "empty text", { 200, R"({"text":""})" }, std::string("") },
        { "no text", { 200, "{}" }, OMLX::Trouble::badReply("oMLX's reply had no text") },
        { "text not a string", { 200, R"({"text":5})" }, OMLX::Trouble::badReply("oMLX's reply had no text") },
        { "not JSON", { 200, "word", "text/plain" }, OMLX::Trouble::badReply("oMLX's reply had no text") },
        { "error message", { 500, R"({"error":{"message":"model not loaded"}})" },
            OMLX::Trouble::badReply("model not loaded") },
        { "error message not a string", { 500, R"({"error":{"message":3}})" },
            OMLX::Trouble::badReply("oMLX returned 500") },
        { "error not an object", { 400, R"({"error":"bad"})" }, OMLX::Trouble::badReply("oMLX returned 400") },
        { "error body not JSON", { 500, "Internal Server Error", "text/plain" },
            OMLX::Trouble::badReply("oMLX returned 500") },
        { "text with another success", { 201, R"({"text":"word"})" }, OMLX::Trouble::badReply("oMLX returned 201") },
        { "unauthorized whatever the body", { 401, R"({"text":"word"})" }, OMLX::Trouble::needsKey() },
        { "forbidden", { 403, R"({"error":{"message":"no"}})" }, OMLX::Trouble::needsKey() },
        { "text that would steer a terminal", { 200, R"({"text":)" + quoted(kHostile) + "}" }, std::string(kSafe) },
        { "an error message that would steer a terminal", { 500, R"({"error":{"message":)" + quoted(kHostile) + "}}" },
            OMLX::Trouble::badReply(std::string(kSafe)) },
        // Read as JSON is read everywhere: a later key replaces an earlier one, keys and text
        // decode their escapes, and text that is not JSON holds nothing.
        { "a later text replaces an earlier one", { 200, R"({"text":"first","text":"second"})" }, std::string("second") },
        { "a later text that is no string", { 200, R"({"text":"first","text":null})" },
            OMLX::Trouble::badReply("oMLX's reply had no text") },
        { "an escaped key", { 200, R"({"te\u0078t":"word"})" }, std::string("word") },
        { "escapes in the text", { 200, R"({"text":"caf\u00e9 \ud83d\ude00 \"q\" a\/b\\"})" },
            std::string("caf\u00e9 \U0001F600 \"q\" a/b\\") },
        { "text inside another object", { 200, R"({"data":{"text":"word"}})" },
            OMLX::Trouble::badReply("oMLX's reply had no text") },
        { "text in a list", { 200, R"({"text":["word"]})" }, OMLX::Trouble::badReply("oMLX's reply had no text") },
        { "a lone surrogate", { 200, R"({"text":"\ud800"})" }, OMLX::Trouble::badReply("oMLX's reply had no text") },
        { "a broken UTF-8 byte", { 200, "{\"text\":\"a\xFF\"}" }, OMLX::Trouble::badReply("oMLX's reply had no text") },
        { "junk after the object", { 200, R"({"text":"word"} x)" }, OMLX::Trouble::badReply("oMLX's reply had no text") },
        { "a number too large elsewhere", { 200, R"({"n":[1e999],"text":"word"})" },
            OMLX::Trouble::badReply("oMLX's reply had no text") },
        { "numbers and nesting beside the text", { 200, R"({"n":[-0.5e-3,0,{"text":"inner"}],"text":"word","t":true})" },
            std::string("word") },
        { "a byte-order mark first", { 200, "\xEF\xBB\xBF{\"text\":\"word\"}" }, std::string("word") },
        { "a later error replaces an earlier one", { 500, R"({"error":{"message":"first"},"error":{"code":1}})" },
            OMLX::Trouble::badReply("oMLX returned 500") },
        { "a later message replaces an earlier one", { 500, R"({"error":{"message":"first","message":"second"}})" },
            OMLX::Trouble::badReply("second") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const SeenRequest&) { return c.answer; });
        pointAt(server);
        std::string text;
        auto trouble = troubleOf([&] { text = OMLX::transcribe(link_, kWav, "m"); });
        // The kind of expectation picks the check. `text` is empty from the start, so for the row
        // with an empty text only the missing trouble tells a returned empty string from a failed
        // call.
        if (auto* expected = std::get_if<std::string>(&c.expected)) {
            EXPECT_FALSE(trouble);
            EXPECT_EQ(text, *expected);
        } else {
            // If the call returned instead of throwing, `trouble` is empty and compares unequal,
            // so that case fails here too.
            EXPECT_EQ(trouble, std::get<OMLX::Trouble>(c.expected));
        }
    }
}

TEST_F(OMLXServerTest, loadAsksForTheEncodedNameSwallowsTheRequestsFailuresAndRefusesAPathName)
{
    LoopbackServer server([](const SeenRequest&) { return Answer { 500, R"({"error":{"message":"no"}})" }; });
    pointAt(server);
    // The server answers 500 and the call still returns: loading is a request whose failure is not
    // reported. An exception here would fail the test.
    OMLX::load(link_, "mlx-community/whisper large?v3");

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // The name is encoded piece by piece: its slash stays a path separator, the space becomes
    // `%20` and the question mark `%3F`, since a bare one would begin the query and cut `/load`
    // off the path.
    EXPECT_EQ(seen[0].target, "/v1/models/mlx-community/whisper%20large%3Fv3/load");
    EXPECT_EQ(seen[0].body, "");
    EXPECT_FALSE(headerValue(seen[0].headers, "Content-Type"));

    // A name that would climb out of the models path is never asked for, and says why.
    for (std::string_view name : { "..", "a/../../admin", "." }) {
        SCOPED_TRACE(name);
        // These do throw, unlike the failed request above: a segment of `.` or `..` would be
        // resolved away and lead to another path.
        EXPECT_EQ(troubleOf([&] { OMLX::load(link_, name); }),
            OMLX::Trouble::badReply("oMLX's model name " + std::string(name) + " cannot be used in a request path"));
    }
    // Still the one request from the first call, so the three refused names never reached the
    // server.
    EXPECT_EQ(server.seen().size(), 1u);

    Config::set("omlx_host", "http://127.0.0.1:" + std::to_string(loopback::closedPort()));
    // There is no expectation because returning is the check: a server that cannot be reached is
    // swallowed just as the 500 was.
    OMLX::load(link_, "whisper-large-v3");
}

TEST_F(OMLXServerTest, aRedirectIsTheFinalAnswerAndItsTargetHearsNothing)
{
    // Its reply would satisfy both a transcription and a status request, so a client that followed
    // the redirect would succeed and fail the expectations below.
    LoopbackServer target([](const SeenRequest&) { return Answer { 200, R"({"text":"followed","models":[]})" }; });
    LoopbackServer server([&](const SeenRequest&) {
        // A 307 asks the client to repeat the same method and body at the new address, so
        // following it would send the recording on as well.
        return Answer { 307, "", "text/plain", { { "Location", target.url() + "/collect" } } };
    });
    pointAt(server);
    // With a key stored, requests carry it in a header, which a followed redirect could take along
    // to the second server.
    OMLXKey::store(env_.keychain(), "sk-secret");

    EXPECT_EQ(troubleOf([&] { OMLX::transcribe(link_, kWav, "m"); }), OMLX::Trouble::badReply("oMLX returned 307"));
    EXPECT_EQ(troubleOf([&] { OMLX::speechModels(link_); }), OMLX::Trouble::noStatus());
    OMLX::load(link_, "m");

    // `send` hands the response back as it came, status and headers included. Turning a status
    // into a `Trouble` is left to the callers, which is why the same 307 is a bad reply above for
    // one and `noStatus` for the other.
    HttpResponse response = OMLX::send(OMLX::request(env_.keychain(), "GET", "/v1/models/status", 5s), link_.session);
    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(headerValue(response.headers, "Location"), target.url() + "/collect");

    // One each for `transcribe`, `speechModels`, `load` and the plain `send`.
    EXPECT_EQ(server.seen().size(), 4u);
    EXPECT_TRUE(target.seen().empty());
}

TEST_F(OMLXServerTest, transportFailuresAsTroubles)
{
    // A certificate made a moment ago that nothing trusts.
    LoopbackServer selfSigned([](const SeenRequest&) { return Answer { 200, R"({"models":[]})" }; },
        LoopbackServer::Tls::selfSigned);
    Config::set("omlx_host", selfSigned.url());
    EXPECT_EQ(troubleOf([&] { OMLX::speechModels(link_); }), OMLX::Trouble::untrusted());
    EXPECT_EQ(troubleOf([&] { OMLX::transcribe(link_, kWav, "m"); }), OMLX::Trouble::untrusted());
    // The TLS handshake fails before any HTTP is exchanged, so neither the key nor the audio has
    // left the client.
    EXPECT_TRUE(selfSigned.seen().empty());

    // An https address at a server that speaks plain HTTP.
    LoopbackServer plain([](const SeenRequest&) { return Answer { 200, R"({"models":[]})" }; });
    Config::set("omlx_host", "https://127.0.0.1:" + std::to_string(plain.port()));
    // Something does listen here and the connection opens; it is the handshake that fails, so the
    // trouble is `untrusted` and not `unreachable`.
    EXPECT_EQ(troubleOf([&] { OMLX::speechModels(link_); }), OMLX::Trouble::untrusted());

    // Nobody listening.
    Config::set("omlx_host", "http://127.0.0.1:" + std::to_string(loopback::closedPort()));
    auto unreachable = troubleOf([&] { OMLX::speechModels(link_); });
    EXPECT_EQ(unreachable, OMLX::Trouble::unreachable());
    // The message names the address in use, so it is compared while the setting still points at
    // the closed port.
    EXPECT_STREQ(unreachable->what(), ("no oMLX server at " + OMLX::currentServer().absoluteString()).c_str());
}

TEST_F(OMLXServerTest, aServerThatStopsAnsweringRunsOutTheRequestsTimeOut)
{
    LoopbackServer server([](const SeenRequest&) { return Answer { 200, R"({"text":"late"})" }; });
    server.stall();
    pointAt(server);
    // Built by hand to carry 200 ms: the request `speechModels` makes would wait its full five
    // seconds.
    HttpRequest request = OMLX::request(env_.keychain(), "GET", "/v1/models/status", 200ms);
    EXPECT_EQ(troubleOf([&] { OMLX::send(request, link_.session); }), OMLX::Trouble::timedOut());
    // Lets the held request go before the server is destroyed at the end of the test.
    server.release();
}

// Each failure below HTTP, as the transport reports it, and what the client makes of it.
TEST_F(OMLXServerTest, sendSortsEveryTransportFailure)
{
    struct Case {
        UrlError error;
        Kind trouble;
    };
    // Everything about TLS and certificates is `untrusted`, and a time-out has a kind of its own.
    // A reply that came but was too long or malformed is `badReply`, since a server was there. The
    // rest, unknown errors included, is `unreachable`. A cancelled transfer counts among these at
    // this level, while `OMLXTranscriber` is expected to report a stop as a `CancellationError`.
    const Case cases[] = {
        { UrlError::secureConnectionFailed, Kind::untrusted },
        { UrlError::certificateUntrusted, Kind::untrusted },
        { UrlError::certificateBadDate, Kind::untrusted },
        { UrlError::certificateUnknownRoot, Kind::untrusted },
        { UrlError::certificateNotYetValid, Kind::untrusted },
        { UrlError::clientCertificateRejected, Kind::untrusted },
        { UrlError::clientCertificateRequired, Kind::untrusted },
        { UrlError::timedOut, Kind::timedOut },
        { UrlError::cancelled, Kind::unreachable },
        { UrlError::cannotFindHost, Kind::unreachable },
        { UrlError::cannotConnectToHost, Kind::unreachable },
        { UrlError::networkConnectionLost, Kind::unreachable },
        { UrlError::dnsLookupFailed, Kind::unreachable },
        { UrlError::notConnectedToInternet, Kind::unreachable },
        { UrlError::dataNotAllowed, Kind::unreachable },
        { UrlError::unknown, Kind::unreachable },
        { UrlError::dataLengthExceedsMaximum, Kind::badReply },
        { UrlError::badServerResponse, Kind::badReply },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.error));
        // A new session for each row, since its stub returns that row's error in place of a
        // response.
        platform::HttpSession session(
            std::make_shared<platform::sim::StubTransport>([&](const HttpRequest&) { return c.error; }));
        // An empty request is enough, because the stub never looks at it.
        auto trouble = troubleOf([&] { OMLX::send(HttpRequest {}, session); });
        ASSERT_TRUE(trouble);
        EXPECT_EQ(trouble->kind(), c.trouble);
    }
}

// The time-out a request carries is not visible to a server.
TEST_F(OMLXServerTest, eachRequestCarriesItsOwnTimeOut)
{
    // One reply serves all three calls: the empty list satisfies the status request, and the empty
    // text is a valid transcription. Without `text` the last call would throw.
    auto stub = std::make_shared<platform::sim::StubTransport>(
        [](const HttpRequest&) { return HttpResponse { 200, "HTTP/1.1", {}, R"({"models":[],"text":""})" }; });
    platform::HttpSession session(stub);
    OMLX::Link link { session, env_.keychain() };
    OMLX::speechModels(link);
    OMLX::load(link, "m");
    OMLX::transcribe(link, kWav, "m");

    auto requests = stub->requests();
    ASSERT_EQ(requests.size(), 3u);
    // The requests are recorded in the order of the calls above: five seconds for the status, five
    // minutes each for loading and transcribing.
    EXPECT_EQ(requests[0].timeout, 5s);
    EXPECT_EQ(requests[1].timeout, 300s);
    EXPECT_EQ(requests[2].timeout, 300s);
}

TEST_F(OMLXServerTest, theKeyHeaderBySource)
{
    LoopbackServer server([](const SeenRequest&) { return Answer { 200, R"({"models":[]})" }; });
    struct Case {
        std::string_view name;
        std::optional<std::string> typed;
        std::optional<std::string> omlxSettings;
        std::string host; // "" for the test server as http://127.0.0.1:<port>
        std::optional<std::string> header;
    };
    std::string byName = "http://localhost:" + std::to_string(server.port());
    const Case cases[] = {
        { "no key", std::nullopt, std::nullopt, "", std::nullopt },
        { "typed key", "sk-typed", std::nullopt, "", "Bearer sk-typed" },
        { "oMLX's own key on this machine", std::nullopt, R"({"auth":{"api_key":"sk-local"}})", "",
            "Bearer sk-local" },
        { "localhost by name", std::nullopt, R"({"auth":{"api_key":"sk-local"}})", byName, "Bearer sk-local" },
        { "typed wins", "sk-typed", R"({"auth":{"api_key":"sk-local"}})", "", "Bearer sk-typed" },
        { "oMLX's key with a line break is not sent", std::nullopt,
            R"({"auth":{"api_key":"sk\r\nX-Injected: 1"}})", "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one environment, so each begins by replacing the key and removing the
        // settings file. Otherwise "sk-typed" from the second row would win over the "sk-local"
        // the third expects. Removing a file that is not there is no error.
        OMLXKey::store(env_.keychain(), c.typed);
        std::filesystem::remove(env_.home() / ".omlx/settings.json");
        if (c.omlxSettings)
            writeOMLXSettings(*c.omlxSettings);
        Config::set("omlx_host", c.host.empty() ? server.url() : c.host);
        OMLX::speechModels(link_);
        auto seen = server.seen();
        ASSERT_FALSE(seen.empty());
        // One server sees every row, so its record grows and the last request is this row's. A key
        // with a line break is dropped whole: no `Authorization` header is sent, not even one with
        // the part before the break.
        EXPECT_EQ(headerValue(seen.back().headers, "Authorization"), c.header);
        EXPECT_FALSE(headerValue(seen.back().headers, "X-Injected"));
    }
}

// No server on 127.0.0.1 can be another machine: these requests are built, not sent.
TEST_F(OMLXServerTest, theKeyNeverTravelsInTheClearToAnotherMachine)
{
    // Both keys are present, so a missing header below means that neither was sent, not that there
    // was none to send.
    OMLXKey::store(env_.keychain(), "sk-typed");
    writeOMLXSettings(R"({"auth":{"api_key":"sk-local"}})");
    struct Case {
        std::string_view host;
        std::optional<std::string> header;
    };
    // Plain HTTP carries the key only to this machine; HTTPS carries it to another one as well.
    // The same host written without a scheme gets the key too, so such an address must not be
    // taken as plain HTTP.
    const Case cases[] = {
        { "http://studio.local:8000", std::nullopt },
        { "http://192.168.1.20:8000", std::nullopt },
        { "https://studio.local:8000", "Bearer sk-typed" },
        { "studio.local:8000", "Bearer sk-typed" },
        { "http://127.0.0.1:8000", "Bearer sk-typed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        Config::set("omlx_host", c.host);
        HttpRequest request = OMLX::request(env_.keychain(), "GET", "/v1/models/status", 5s);
        EXPECT_EQ(headerValue(request.headers, "Authorization"), c.header);
    }
    // Without a typed key, oMLX's own key never goes to another machine, even over HTTPS.
    OMLXKey::store(env_.keychain(), std::nullopt);
    // Only "sk-local" is left now. The test above expects it to be sent to a server on this
    // machine, so the address alone makes the difference.
    Config::set("omlx_host", "https://studio.local:8000");
    EXPECT_FALSE(headerValue(OMLX::request(env_.keychain(), "GET", "/", 5s).headers, "Authorization"));
}

// Requests block their thread on real I/O while the test's time stands still: the environment
// waits for the busy worker in real time.
TEST_F(OMLXServerTest, aRequestFromBackgroundWorkLandsOnTheMainSequence)
{
    LoopbackServer server([](const SeenRequest&) { return Answer { 200, std::string(kStatusReply) }; });
    pointAt(server);
    std::vector<std::string> landed;
    // The job takes its own copy of the link to the worker. The reply writes to `landed` by
    // reference, so it has to run before this test returns, which `runUntilIdle` sees to.
    env_.pool().postWithReply(
        [link = link_] { return OMLX::speechModels(link); }, [&](std::vector<std::string> ids) { landed = ids; });
    env_.runUntilIdle();
    EXPECT_THAT(landed, ::testing::ElementsAre("whisper-large-v3", "parakeet-tdt"));
}

} // namespace
} // namespace velmot
