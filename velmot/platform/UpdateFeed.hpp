#pragma once

#include "velmot/platform/UpdateFramework.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::platform::UpdateFeed {

// The whole text as a decimal number without sign; nothing for anything else or an overflow.
std::optional<uint64_t> decimal(std::string_view text);

// Whether `publicKey` reads as an Ed25519 public key: base64 of 32 bytes.
bool readableKey(std::string_view publicKey);

// Whether `signature` (base64) is the Ed25519 signature of exactly `bytes` under `publicKey`
// (base64 of 32 bytes). Anything malformed is false. Any thread.
bool verify(std::string_view bytes, std::string_view signature, std::string_view publicKey);

// The items of a feed:
//   <updates>
//     <item displayVersion="1.2" build="37">
//       <archive url="https://…" length="12345" signature="base64"/>
//     </item>
//   </updates>
// An item without its display version or build, whose build is not a decimal number, or with an
// incomplete archive element is left out, with a line naming it and why. Nothing when the text is
// not such a document. Call only on bytes already verified.
std::optional<OfferedUpdates> parse(std::string_view bytes);

// A feed's text as one line of the log: control characters shown as "?", at most 64 bytes.
std::string shown(std::string text);

// The item with the newest build, when it is newer than `runningBuild`. A build that is not a
// decimal number is never offered.
std::optional<UpdateItem> newest(const std::vector<UpdateItem>& items, std::string_view runningBuild);

} // namespace velmot::platform::UpdateFeed
