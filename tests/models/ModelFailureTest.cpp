/*
 * Checks how a failed download is turned into a kind and a sentence for the user, and how a lack
 * of disk space is foreseen before a download starts. ModelFailure flattens an error and its
 * nested causes into a list of domain and code pairs, and the first pair it knows decides the
 * kind. ModelSpace compares a model's need with the free space, and lets the model pass when no
 * download is needed or the free space is unknown.
 */
#include "velmot/models/ModelFailure.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/ModelSpace.hpp"
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "models/ModelFixtures.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace velmot {
namespace {

using Kind = ModelFailure::Kind;

// An engine's own error: its cause is kept as a stored value, as an engine's error enum keeps
// the network error it failed with.
class EngineError : public Error {
public:
    explicit EngineError(std::exception_ptr cause, std::string text = "The engine failed.")
        : Error(std::move(text))
    {
        addStored(std::move(cause));
    }
};

// An error that reports its cause as an underlying error, as a system error does.
class WrappingError : public Error {
public:
    explicit WrappingError(std::exception_ptr cause)
        : Error("wrapped")
    {
        addUnderlying(std::move(cause));
    }
    // A domain that the classification does not know, so the wrapper itself decides nothing and
    // the search goes on to its cause.
    ErrorCode bridged() const override { return { "com.example.Wrapper", 7 }; }
};

// Takes the error by value under its own static type. Passing it through a base reference would
// slice it and lose the causes and code.
template <class E> std::exception_ptr ptr(E error) { return std::make_exception_ptr(std::move(error)); }

// `inner` wrapped `levels` times, alternating stored and underlying causes.
std::exception_ptr nested(std::exception_ptr inner, int levels)
{
    // The innermost wrapper is an EngineError, the next a WrappingError, and so on. A search that
    // followed just one sort of cause would stop at the first change.
    for (int i = 0; i < levels; ++i)
        inner = i % 2 == 0 ? ptr(EngineError(inner)) : ptr(WrappingError(inner));
    return inner;
}

TEST(ModelFailureTest, kindFindsTheCauseUpToFourLevels)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        Kind kind;
    };
    // The depth limit counts the outermost error as level one. Three wrappers put the offline
    // error on level four, where it is still found; a fourth pushes it to level five and the
    // result is other. Where two levels both have a known code, the outer one wins: out of space
    // around an offline error stays diskFull. A URL code outside the known ones, such as -1011, is
    // also other.
    const Case cases[] = {
        { "no internet", ptr(UrlError(UrlError::kNotConnectedToInternet)), Kind::offline },
        { "connection lost", ptr(UrlError(UrlError::kNetworkConnectionLost)), Kind::offline },
        { "data not allowed", ptr(UrlError(UrlError::kDataNotAllowed)), Kind::offline },
        { "timed out", ptr(UrlError(UrlError::kTimedOut)), Kind::unreachable },
        { "no such host", ptr(UrlError(UrlError::kCannotFindHost)), Kind::unreachable },
        { "host does not answer", ptr(UrlError(UrlError::kCannotConnectToHost)), Kind::unreachable },
        { "roaming off", ptr(UrlError(UrlError::kInternationalRoamingOff)), Kind::unreachable },
        { "other URL error", ptr(UrlError(-1011)), Kind::other },
        { "network down", ptr(PosixError("connect", ENETDOWN)), Kind::unreachable },
        { "no route", ptr(PosixError("connect", EHOSTUNREACH)), Kind::unreachable },
        { "out of space", ptr(CocoaError(CocoaError::kFileWriteOutOfSpace)), Kind::diskFull },
        { "no space left", ptr(PosixError("write", ENOSPC)), Kind::diskFull },
        { "quota", ptr(PosixError("write", EDQUOT)), Kind::diskFull },
        { "file system error, no space",
            ptr(std::filesystem::filesystem_error("copy", std::make_error_code(std::errc::no_space_on_device))),
            Kind::diskFull },
        { "no write permission", ptr(CocoaError(CocoaError::kFileWriteNoPermission)), Kind::notAllowed },
        { "read-only volume", ptr(CocoaError(CocoaError::kFileWriteVolumeReadOnly)), Kind::notAllowed },
        { "permission denied", ptr(PosixError("open", EACCES)), Kind::notAllowed },
        { "read-only file system", ptr(PosixError("open", EROFS)), Kind::notAllowed },
        { "out of space as underlying error",
            ptr(CocoaError(CocoaError::kFileWriteUnknown, { ptr(PosixError("write", ENOSPC)) })), Kind::diskFull },
        { "time-out stored in an engine error", ptr(EngineError(ptr(UrlError(UrlError::kTimedOut)))),
            Kind::unreachable },
        { "outermost decides first",
            ptr(CocoaError(CocoaError::kFileWriteOutOfSpace, { ptr(UrlError(UrlError::kNotConnectedToInternet)) })),
            Kind::diskFull },
        { "wrapped twice", nested(ptr(UrlError(UrlError::kTimedOut)), 2), Kind::unreachable },
        { "cause four levels deep", nested(ptr(UrlError(UrlError::kNotConnectedToInternet)), 3), Kind::offline },
        { "cause five levels deep", nested(ptr(UrlError(UrlError::kNotConnectedToInternet)), 4), Kind::other },
        { "plain error", ptr(std::runtime_error("The weights are damaged.")), Kind::other },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelFailure::kind(c.error), c.kind);
    }
}

TEST(ModelFailureTest, causesArePreOrderUnderlyingBeforeStored)
{
    class Both : public Error {
    public:
        Both()
            : Error("both")
        {
            // Added first on purpose: the result below still lists the underlying cause ahead of
            // it, so the order comes from the sort of cause and not from the calls.
            addStored(ptr(UrlError(UrlError::kTimedOut)));
            addUnderlying(ptr(PosixError("write", ENOSPC)));
        }
    };
    auto causes = ModelFailure::causes(Both());
    // The error itself comes first, then its two causes. The test stops here on a wrong count,
    // because the lines below index into the list.
    ASSERT_EQ(causes.size(), 3u);
    EXPECT_EQ(causes[0].domain, ErrorDomain::velmot);
    EXPECT_EQ(causes[1], (ErrorCode { std::string(ErrorDomain::posix), ENOSPC }));
    EXPECT_EQ(causes[2], (ErrorCode { std::string(ErrorDomain::url), UrlError::kTimedOut }));
    // The second argument is the level to start from, counted from zero. Levels 0 to 3 are
    // searched, so starting at 4 yields nothing, not even the error itself.
    EXPECT_TRUE(ModelFailure::causes(Both(), 4).empty());
}

TEST(ModelFailureTest, texts)
{
    EXPECT_EQ(ModelFailure::text(UrlError(UrlError::kNotConnectedToInternet)),
        "this Mac is offline. Velmot downloads it as soon as the Mac is back online.");
    EXPECT_EQ(ModelFailure::text(UrlError(UrlError::kTimedOut)), "couldn't reach Hugging Face. Try again in a moment.");
    EXPECT_EQ(ModelFailure::text(PosixError("write", ENOSPC)),
        "there is not enough free space on this Mac. Free some up, then try again.");
    EXPECT_EQ(ModelFailure::text(PosixError("mkdir", EACCES)),
        "macOS did not let Velmot save it in ~/Library/Application Support. Check that your account can write there, "
        "or ask whoever manages this Mac, then try again.");
    // No known cause is found, so the user sees the outer error's own text and not that of the URL
    // error inside it.
    EXPECT_EQ(ModelFailure::text(EngineError(ptr(UrlError(-1011)), "The weights are damaged.")),
        "The weights are damaged.");
    EXPECT_EQ(ModelFailure::diskFull("1.6 GB"),
        "there is not enough free space on this Mac for its 1.6 GB. Free some up, then try again.");
    // Without a size the words "for its ..." drop out, and the rest of the sentence stays the
    // same.
    EXPECT_EQ(ModelFailure::diskFull(std::nullopt), "there is not enough free space on this Mac. Free some up, then try again.");
}

class ModelSpaceTest : public ::testing::Test {
protected:
    platform::sim::SimEnvironment env;
    // Built from env, which must therefore be declared first. The folder does not exist until a
    // test writes a copy into it.
    std::filesystem::path quarvelin = env.home() / "Library/Application Support/Quarvelin/Models";
};

TEST_F(ModelSpaceTest, shortfall)
{
    auto large = *ModelRegistry::find("whisper-large-v3-turbo");
    auto parakeet = *ModelRegistry::find("parakeet-tdt-0.6b");
    // More than the 1.6 GB that the message names: the check asks for room beyond the download
    // itself.
    EXPECT_EQ(ModelSpace::needed(large), 1'944'000'000);
    const std::string largeShort
        = "there is not enough free space on this Mac for its 1.6 GB. Free some up, then try again.";
    // One byte below the need is refused, and exactly the need is accepted.
    EXPECT_EQ(ModelSpace::shortfall(large, quarvelin, 1'943'999'999, env.speech()), largeShort);
    EXPECT_FALSE(ModelSpace::shortfall(large, quarvelin, 1'944'000'000, env.speech()));
    // Unknown free space does not hold a download back.
    EXPECT_FALSE(ModelSpace::shortfall(large, quarvelin, std::nullopt, env.speech()));
    // Passes even with no free bytes, as this model has no weights folder to fill.
    EXPECT_FALSE(ModelSpace::shortfall(*ModelRegistry::find("omlx:qwen"), quarvelin, 0, env.speech()));

    // Far below what either model needs, so if a check passes from here on, it is not because
    // there is room.
    const int64_t hundredMB = 100'000'000;
    EXPECT_EQ(ModelSpace::shortfall(parakeet, quarvelin, hundredMB, env.speech()),
        "there is not enough free space on this Mac for its 483 MB. Free some up, then try again.");
    // The sibling application can supply it: no download, no room needed.
    test::writeQuarvelinCopy(quarvelin / "parakeet-tdt-0.6b-v3", platform::ParakeetVersion::v3);
    EXPECT_FALSE(ModelSpace::shortfall(parakeet, quarvelin, hundredMB, env.speech()));
    // Already on this Mac (whole or not): nothing to download.
    std::filesystem::create_directories(*large.weightsURL());
    // An empty weights folder already counts as present, so a download that stopped part way is
    // not refused for space here.
    EXPECT_FALSE(ModelSpace::shortfall(large, quarvelin, hundredMB, env.speech()));
}

TEST_F(ModelSpaceTest, freeSpaceIsTheHomeVolumes)
{
    env.files().setAvailable(env.home(), 12345);
    EXPECT_EQ(ModelSpace::freeSpace(env.files()), 12345);
    // A volume that gives no figure yields an empty result and not zero. Zero would make shortfall
    // refuse a model that needs room, while an empty value lets it through.
    env.files().setAvailable(env.home(), std::nullopt);
    EXPECT_FALSE(ModelSpace::freeSpace(env.files()));
}

} // namespace
} // namespace velmot
