// The shared clipboard's state file (app mode's general board) as any process may leave it: every
// read takes it without throwing, and a write after it moves the change count and reads back as
// written. The second part of the input is the text copied.
#include "FuzzSupport.hpp"

#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimPasteboard.hpp"

using namespace velmot;
using namespace velmot::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::parts(fuzz::bytes(data, size), 2);
    static const auto folder = fuzz::scratch() / "board";
    std::filesystem::create_directories(folder);
    PrivateFile::write(input[0], folder / "pasteboard.json");

    sim::SimPasteboards boards(folder);
    auto& board = boards.generalBoard();
    auto before = board.changeCount();
    auto items = board.items();
    (void)board.types();
    (void)board.string(kPlainTextType);

    auto prepared = board.prepareForNewContents(true);
    fuzz::check(prepared != before, "emptying the board moves the change count");
    fuzz::check(board.items().empty(), "an emptied board holds nothing");
    std::vector<PasteboardItem> written = items;
    written.push_back({ { std::string(kPlainTextType), std::string(input[1]) } });
    fuzz::check(board.writeItems(written), "a write to the shared board is stored");
    fuzz::check(board.changeCount() != prepared, "a write moves the change count");
    fuzz::check(board.items() == written, "the board reads back as written");
    return 0;
}
