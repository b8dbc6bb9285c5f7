#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmot::platform::sim {

// What a signature of the codesign stand-in records besides its seal.
struct SignatureRecord {
    // The identity as given ("-" for ad hoc) and the name of its certificate ("" for ad hoc).
    std::string identity;
    std::string authority;
    std::string identifier;
    std::string requirements;
    std::vector<std::string> flags;
    // "none", or "requested" for a signature that asked the time-stamp server.
    std::string timestamp;
    // The entitlements as the XML property list given; empty without.
    std::string entitlements;
    // The run-paths of the signed executable.
    std::vector<std::string> runPaths;
};

// Stand-in for the system's `codesign`, over the simulated certificate store:
// - `codesign [--force] [--options runtime] [--entitlements FILE] --sign ID [--identifier I]
//   [--requirements =TEXT] [--timestamp | --timestamp=none] PATH...` seals the item: the SHA-256
//   of every file under it (each symbolic link by its target) and the record above, in
//   Contents/_CodeSignature/CodeResources of a bundle, _CodeSignature/CodeResources of another
//   folder, or _CodeSignature/<name>.signature beside a single file. An identity that is no
//   certificate's SHA-1 or part of one name fails; nested code must be signed first.
// - `codesign --verify [--strict] PATH...` recomputes the seal and fails on a changed, added or
//   removed file, or on nested code (an .app, .xpc, a framework's version, another binary) that
//   is unsigned or broken.
int codesign(const std::vector<std::string>& args, std::string& out, std::string& err);

// Where the signature of `item` is kept.
std::filesystem::path signatureFileOf(const std::filesystem::path& item);
// The record of the signature at `item`; nothing for an item without a readable one.
std::optional<SignatureRecord> signatureOf(const std::filesystem::path& item);

} // namespace velmot::platform::sim
