// The vocabulary file's bytes as any editor may leave them: decoding accepts or refuses them
// without failing, accepted text is well-formed UTF-8, and what a save writes and returns is what
// the next read gives back, so an unchanged file is never taken for a changed one.
#include "FuzzSupport.hpp"

#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/text/VocabularyText.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::parts(fuzz::bytes(data, size), 2);
    const auto file = fuzz::scratch() / "vocabulary.txt";
    PrivateFile::write(input[0], file);

    auto text = VocabularyText::decode(input[0]);
    if (!text) {
        try {
            VocabularyText::save("x\n", VocabularyText::Read {}, file);
            fuzz::check(false, "a file that does not decode is refused");
        } catch (const VocabularyText::Unreadable&) {
        }
        fuzz::check(PrivateFile::read(file) == input[0], "a refused file keeps its bytes");
        return 0;
    }
    fuzz::check(unicode::isValidUtf8(*text), "decoded text is well-formed UTF-8");
    auto read = VocabularyText::read(file);
    fuzz::check(read.text == *text, "a read gives the decoded text");

    // The person saves what they saw, then an edit of it (the second part of the input).
    auto saved = VocabularyText::save(read.text, read, file);
    fuzz::check(VocabularyText::read(file) == saved, "a save reads back as written");
    auto edited = VocabularyText::save(input[1], saved, file);
    fuzz::check(VocabularyText::read(file) == edited, "an edited save reads back as written");
    auto again = VocabularyText::save(edited.text, edited, file);
    fuzz::check(again.text == edited.text, "saving what was read changes nothing");
    return 0;
}
