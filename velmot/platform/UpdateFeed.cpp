/*
 * Turns the bytes of a fetched feed into the update worth offering. The caller has verify check
 * the raw feed against its signature first, then parse reads the XML into items and log lines for
 * those left out, and newest picks one item above the running build. The same verify later checks
 * the downloaded archive against the signature its item carried. Nothing is kept between calls.
 */
#include "velmot/platform/UpdateFeed.hpp"

#include <charconv>
#include <cstring>

#include <pugixml.hpp>
#include <sodium.h>

namespace velmot::platform::UpdateFeed {

namespace {

// The decoded bytes must number exactly `size`: longer text overruns the buffer and fails, shorter
// text is caught by the length check. Whitespace is skipped, so a signature ending in a newline
// still reads.
std::optional<Bytes> decodeBase64(std::string_view text, size_t size)
{
    Bytes out(size);
    size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length != size)
        return std::nullopt;
    return out;
}

// How the log names an item: by its build and version where it has them.
std::string named(const UpdateItem& item)
{
    std::string name = item.build.empty() ? "the feed's item" : "the feed's build \"" + shown(item.build) + "\"";
    if (!item.displayVersion.empty())
        name += " of " + shown(item.displayVersion);
    return name;
}

} // namespace

std::string shown(std::string text)
{
    if (text.size() > 64) {
        size_t cut = 64;
        // text[cut] is the first byte dropped. With a three-byte character at bytes 63 to 65, byte
        // 64 is a continuation byte, so the cut moves back to 63 and the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut; // not inside a character
        text = text.substr(0, cut) + "…";
    }
    // Without the cast, a signed char would make every byte of a non-ASCII character negative and
    // turn it into "?".
    for (auto& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

std::optional<uint64_t> decimal(std::string_view text)
{
    uint64_t value = 0;
    // Reading stops at the first non-digit, so "37b" is refused by the end check; "037" reads as
    // 37.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool readableKey(std::string_view publicKey)
{
    return decodeBase64(publicKey, crypto_sign_PUBLICKEYBYTES).has_value();
}

bool verify(std::string_view bytes, std::string_view signature, std::string_view publicKey)
{
    if (sodium_init() < 0)
        return false;
    auto key = decodeBase64(publicKey, crypto_sign_PUBLICKEYBYTES);
    auto signed_ = decodeBase64(signature, crypto_sign_BYTES);
    if (!key || !signed_)
        return false;
    return crypto_sign_verify_detached(signed_->data(), reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size(), key->data())
        == 0;
}

std::optional<OfferedUpdates> parse(std::string_view bytes)
{
    pugi::xml_document document;
    if (!document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8))
        return std::nullopt;
    auto root = document.child("updates");
    if (!root)
        return std::nullopt;
    OfferedUpdates feed;
    for (auto element : root.children("item")) {
        UpdateItem item;
        // A missing attribute reads as empty text, so the checks below treat missing and empty
        // alike.
        item.displayVersion = element.attribute("displayVersion").value();
        item.build = element.attribute("build").value();
        // Why the item cannot be offered; nothing when it can.
        auto refused = [&]() -> std::optional<std::string_view> {
            if (item.build.empty())
                return "has no build";
            if (item.displayVersion.empty())
                return "has no display version";
            if (!decimal(item.build))
                return "is not a number";
            // An item without an archive is still offered, only with no fileURL to download.
            auto archive = element.child("archive");
            if (!archive)
                return std::nullopt;
            std::string url = archive.attribute("url").value();
            auto length = decimal(archive.attribute("length").value());
            std::string signature = archive.attribute("signature").value();
            if (url.empty())
                return "has an archive without its address";
            if (!length)
                return "has an archive whose length is not a number";
            if (signature.empty())
                return "has an archive without its signature";
            // Set only after all three have passed, so an item with a fileURL also has its length
            // and signature.
            item.fileURL = std::move(url);
            item.length = *length;
            item.signature = std::move(signature);
            return std::nullopt;
        }();
        if (refused)
            feed.passedBy.push_back(named(item) + " " + std::string(*refused) + "; it is not offered");
        else
            feed.items.push_back(std::move(item));
    }
    return feed;
}

std::optional<UpdateItem> newest(const std::vector<UpdateItem>& items, std::string_view runningBuild)
{
    const UpdateItem* best = nullptr;
    // Between equal builds the first in the feed stays. Builds 9, 37 and 37 give the first 37 when
    // 36 is running, and nothing when 37 is.
    for (const auto& item : items)
        if (decimal(item.build) && (!best || UpdateFramework::compareVersions(item.build, best->build) > 0))
            best = &item;
    if (!best || UpdateFramework::compareVersions(best->build, runningBuild) <= 0)
        return std::nullopt;
    return *best;
}

} // namespace velmot::platform::UpdateFeed
