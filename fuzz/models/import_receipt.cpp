// Quarvelin's import record of a model folder: whatever it holds decodes without throwing, and a
// record that decodes keeps its revision and every file in order when written again.
#include "FuzzSupport.hpp"

#include "velmot/models/ParakeetTranscriber.hpp"

#include <nlohmann/json.hpp>

using namespace velmot;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto receipt = ParakeetTranscriber::decodeReceipt(fuzz::bytes(data, size));
    if (!receipt)
        return 0;
    fuzz::check(!receipt->files.empty(), "a record names files");
    json files = json::array();
    for (const auto& file : receipt->files)
        files.push_back({ { "path", file.path }, { "size", file.size } });
    json written = { { "files", files } };
    if (receipt->revision)
        written["revision"] = *receipt->revision;
    auto again = ParakeetTranscriber::decodeReceipt(written.dump());
    fuzz::check(again.has_value(), "a written record decodes");
    fuzz::check(again->revision == receipt->revision, "the revision is kept");
    fuzz::check(again->files.size() == receipt->files.size(), "every file is kept");
    for (size_t n = 0; n < again->files.size(); ++n)
        fuzz::check(again->files[n].path == receipt->files[n].path && again->files[n].size == receipt->files[n].size,
            "each file is kept in order");
    return 0;
}
