#include "velmot/platform/UpdateFeed.hpp"

#include <charconv>
#include <cstring>

#include <pugixml.hpp>
#include <sodium.h>

namespace velmot::platform::UpdateFeed {

namespace {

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

} // namespace

std::optional<uint64_t> decimal(std::string_view text)
{
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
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

std::optional<std::vector<UpdateItem>> parse(std::string_view bytes)
{
    pugi::xml_document document;
    if (!document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8))
        return std::nullopt;
    auto root = document.child("updates");
    if (!root)
        return std::nullopt;
    std::vector<UpdateItem> items;
    for (auto element : root.children("item")) {
        UpdateItem item;
        item.displayVersion = element.attribute("displayVersion").value();
        item.build = element.attribute("build").value();
        if (item.displayVersion.empty() || item.build.empty())
            continue;
        if (auto archive = element.child("archive")) {
            std::string url = archive.attribute("url").value();
            auto length = decimal(archive.attribute("length").value());
            std::string signature = archive.attribute("signature").value();
            if (url.empty() || !length || signature.empty())
                continue;
            item.fileURL = std::move(url);
            item.length = *length;
            item.signature = std::move(signature);
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<UpdateItem> newest(const std::vector<UpdateItem>& items, std::string_view runningBuild)
{
    const UpdateItem* best = nullptr;
    for (const auto& item : items)
        if (decimal(item.build) && (!best || UpdateFramework::compareVersions(item.build, best->build) > 0))
            best = &item;
    if (!best || UpdateFramework::compareVersions(best->build, runningBuild) <= 0)
        return std::nullopt;
    return *best;
}

} // namespace velmot::platform::UpdateFeed
