// The update feed: only the maker's signature of exactly its bytes verifies it; as it would be
// read once its signature matched, whatever it holds parses without throwing, every item it gives
// has a version and a whole-number build, an archive comes with its signature, an item left out is
// named in one line of the log, and the build offered is a whole number, newer than the running
// build and no smaller than any other whole-number build: judged by the numbers themselves, not by
// the version comparison the feed's reader uses.
#include "FuzzSupport.hpp"

#include "velmot/platform/UpdateFeed.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace velmot;

namespace {

// An Ed25519 key pair of the target's own, base64 as the feed's signature and key are.
struct SigningPair {
    std::string publicKey;
    std::vector<unsigned char> secret;

    static SigningPair make()
    {
        if (sodium_init() < 0)
            std::abort();
        unsigned char pub[crypto_sign_PUBLICKEYBYTES];
        SigningPair pair;
        pair.secret.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(pub, pair.secret.data());
        pair.publicKey = base64(pub, sizeof pub);
        return pair;
    }

    std::string sign(std::string_view bytes) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
            secret.data());
        return base64(signature, sizeof signature);
    }

    static std::string base64(const unsigned char* bytes, size_t size)
    {
        std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        text.resize(std::strlen(text.c_str()));
        return text;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = fuzz::bytes(data, size);
    // Only the key's own signature of exactly these bytes verifies.
    static const auto key = SigningPair::make();
    auto signature = key.sign(text);
    fuzz::check(platform::UpdateFeed::verify(text, signature, key.publicKey), "the maker's signature verifies");
    fuzz::check(!platform::UpdateFeed::verify(std::string(text) + "\n", signature, key.publicKey),
        "a byte added after signing fails");
    if (!text.empty()) {
        std::string changed(text);
        changed[changed.size() / 2] ^= 1;
        fuzz::check(!platform::UpdateFeed::verify(changed, signature, key.publicKey), "a changed byte fails");
    }
    fuzz::check(!platform::UpdateFeed::verify(text, text, key.publicKey) && !platform::UpdateFeed::verify(text, text, text),
        "the feed's own bytes are no signature or key");
    auto feed = platform::UpdateFeed::parse(text);
    if (!feed)
        return 0;
    for (const auto& item : feed->items) {
        fuzz::check(!item.displayVersion.empty() && !item.build.empty(), "an item has a version and a build");
        fuzz::check(platform::UpdateFeed::decimal(item.build).has_value(), "an item's build is a whole number");
        fuzz::check(!item.fileURL || !item.signature.empty(), "an archive comes with its signature");
    }
    for (const auto& line : feed->passedBy)
        fuzz::check(line.find_first_of("\r\n") == std::string::npos && line.ends_with("; it is not offered"),
            "an item passed by is named in one line of the log");
    // The running build comes from the input too, so that builds on either side of it are met.
    const uint64_t running = size > 0 ? data[0] % 8 : 1;
    std::optional<uint64_t> largest;
    for (const auto& item : feed->items)
        if (auto build = platform::UpdateFeed::decimal(item.build))
            largest = std::max(largest.value_or(0), *build);
    auto newest = platform::UpdateFeed::newest(feed->items, std::to_string(running));
    fuzz::check(newest.has_value() == (largest && *largest > running), "a larger whole-number build is offered");
    if (newest) {
        auto offered = platform::UpdateFeed::decimal(newest->build);
        fuzz::check(offered.has_value(), "the offered build is a whole number");
        fuzz::check(offered && *offered == *largest, "the offered build is the largest");
    }
    return 0;
}
