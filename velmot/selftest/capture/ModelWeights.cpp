/*
 * Checks where the weights of speech models are expected on disk, and when a copy imported by
 * another app is taken over instead of being downloaded. The folder rows need only the model
 * registry and run each time, while the copy rows need an engine and a clock from the caller and
 * are reported as skipped without them. The copy section builds a source tree in a scratch folder
 * and alters it between attempts, so its steps depend on their order.
 */
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/SpeechEngines.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <algorithm>

namespace velmot {

namespace fs = std::filesystem;
using platform::ParakeetVersion;
using platform::SpeechEngineFolders::parakeetEngineName;

namespace {

// The last three components of a model's weights folder, "/"-joined; "nil" without one.
std::string tail(std::string_view id)
{
    auto model = ModelRegistry::find(id);
    auto weights = model ? model->weightsURL() : std::nullopt;
    if (!weights)
        return "nil";
    std::vector<std::string> parts;
    for (const auto& part : *weights)
        parts.push_back(part.string());
    std::string out;
    // The size is tested before subtracting because size_t is unsigned: for a path of two parts, 2
    // - 3 would wrap to a huge index and the loop would add nothing.
    for (size_t i = parts.size() >= 3 ? parts.size() - 3 : 0; i < parts.size(); ++i)
        out += (out.empty() ? "" : "/") + parts[i];
    return out;
}

void weightFolders(Checks& checks)
{
    checks.heading("TranscriptionModel.weightsURL");
    checks.expect(tail("parakeet-tdt-0.6b"), std::string("Parakit/Models/parakeet-tdt-0.6b-v3"), "parakeet v3");
    checks.expect(tail("parakeet-tdt-0.6b-v2"), std::string("Parakit/Models/parakeet-tdt-0.6b-v2"), "parakeet v2");
    checks.expect(tail("whisper-base.en"), std::string("coreml-speech/whisper-coreml/openai_whisper-base.en"),
        "whisper is found by its engine's own model name");
    checks.expect(tail("omlx:whatever"), "nil", "a served model has no weights on this Mac");
}

void copyFromQuarvelin(Checks& checks, const SelfTest::Models& machine)
{
    checks.heading("ParakeetTranscriber.copyFromQuarvelin");
    const ScratchFolder scratch("velmot-share-");
    const auto store = scratch.path() / "Quarvelin/Models";
    const auto folderName = fs::path(platform::ParakeetEngine::folderName(ParakeetVersion::v3));
    const auto source = store / folderName;
    const auto destination = scratch.path() / platform::SpeechEngineFolders::parakeetModels / folderName;

    std::error_code ignored;
    // Empty folders stand in for the compiled models, and the attempt that succeeds below shows
    // that they are enough. Creating them also creates the source folder into which the receipt
    // and vocabulary are written.
    for (const char* compiled :
        { "Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc" })
        fs::create_directories(source / compiled, ignored);
    const auto receiptFile = source / SelfTest::kQuarvelinReceipt;
    // Quarvelin's record of an import at the revision Velmot was tested with.
    const auto receipt
        = SelfTest::quarvelinReceipt("7dd20fe6b1797d35f5e3307e8b1732d9a178edfe", { { "parakeet_vocab.json", 2 } });
    // Captures by reference and reads the tree anew, so each call judges the files as the steps
    // before it left them. sweepCopies comes first, with the same destination and clock as the
    // copy.
    auto attempt = [&] {
        ParakeetTranscriber::sweepCopies(destination, machine.clock);
        return ParakeetTranscriber::copy(ParakeetVersion::v3, destination, store, 30, machine.parakeet, machine.clock);
    };
    // Failures while building the tree show up as failed rows.
    auto write = [&checks](std::string_view bytes, const fs::path& file) {
        try {
            PrivateFile::write(bytes, file);
        } catch (const std::exception& error) {
            checks.caught("write the Quarvelin tree", error);
        }
    };

    write(receipt, receiptFile);
    checks.expect(attempt(), false, "a Quarvelin copy without the vocabulary is not taken");
    write("{}", source / "parakeet_vocab.json");
    // The vocabulary is now present and the receipt gone, so this refusal can only come from the
    // missing receipt. Putting it back afterwards completes the tree for the attempt that
    // succeeds.
    fs::remove(receiptFile, ignored);
    checks.expect(attempt(), false, "nor one Quarvelin never imported");
    write(receipt, receiptFile);
    checks.expect(attempt(), true, "Quarvelin' imported copy is taken instead of a download");
    checks.expect(fs::exists(destination / "parakeet_vocab.json", ignored), true, "with its files");
    checks.expect(fs::exists(destination / SelfTest::kQuarvelinReceipt, ignored), false, "but not Quarvelin' receipt");
    // The parent folder must list exactly one name, so a temporary folder left behind under
    // another name would fail the row.
    checks.expect(ScratchFiles::names(destination.parent_path()), std::vector<std::string> { folderName.string() },
        "and no half copy is left beside it");
    checks.expect(fs::exists(receiptFile, ignored), true, "Quarvelin' own copy stays as it was");
}

} // namespace

void SelfTest::modelWeights(Checks& checks, const std::optional<Models>& machine)
{
    weightFolders(checks);
    // A missing engine is a property of the caller's setup, so it is noted as a skip and not as a
    // failure.
    if (!machine) {
        checks.out() << "\n";
        checks.skipped("ParakeetTranscriber.copyFromQuarvelin", "no Parakeet engine was handed in");
        return;
    }
    copyFromQuarvelin(checks, *machine);
}

} // namespace velmot
