// The last-transcript file as anything may leave it: `velmot last` prints a stored take exactly
// as stored, says there is none for an empty or ill-formed one, and never throws anything else.
#include "FuzzSupport.hpp"

#include "velmot/app/LastCommand.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <sstream>

using namespace velmot;

namespace {

const std::filesystem::path& transcriptFile()
{
    static const auto file = fuzz::scratch() / "last-transcript.txt";
    static const platform::ScopedEnv variable("VELMOT_LAST_TRANSCRIPT", file.string());
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::bytes(data, size);
    const auto& file = transcriptFile();
    PrivateFile::write(input, file);
    fuzz::check(TranscriptRecall::fileURL() == file, "the file is the one written");

    std::ostringstream out, err;
    CommandContext context { out, err };
    LastCommand last;
    try {
        last.run(context);
    } catch (const ExitCode&) {
        fuzz::check(out.str().empty(), "nothing is printed when there is no transcript");
        return 0;
    }
    fuzz::check(!input.empty(), "an empty file is no transcript");
    fuzz::check(out.str().starts_with(input), "the stored take is printed as stored");
    return 0;
}
