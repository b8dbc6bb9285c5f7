// The alert ledger and the heartbeat as a crash or another tool may leave them: both read without
// throwing, and what each keeps is written back in a form that reads as the same dates.
#include "FuzzSupport.hpp"

#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/health/IsoDate.hpp"
#include "velmot/platform/PrivateFile.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::bytes(data, size);
    static const auto file = fuzz::scratch() / "alerts.json";
    PrivateFile::write(input, file);

    if (auto beat = Heartbeat::read(file)) {
        fuzz::check(input.find("\"at\"") != std::string_view::npos && input.find("\"clean\"") != std::string_view::npos,
            "a beat comes only from a file that names both members");
        static const auto again = fuzz::scratch() / "heartbeat.json";
        Heartbeat::write(*beat, again);
        auto back = Heartbeat::read(again);
        fuzz::check(back && back->clean == beat->clean
                && back->at == std::chrono::floor<std::chrono::seconds>(beat->at),
            "a beat read is written back as the same beat");
    }
    if (auto date = IsoDate::parse(input))
        fuzz::check(IsoDate::parse(IsoDate::format(*date)) == std::chrono::floor<std::chrono::seconds>(*date),
            "a parsed date reads back");

    AlertLedger ledger(file);
    ledger.record("fuzz", AlertLedger::Date {});
    fuzz::check(ledger.dates().size() <= AlertLedger::kLimit, "at most 64 entries after a record");
    AlertLedger again(file);
    fuzz::check(again.dates().size() == ledger.dates().size(), "every kept key reads back");
    for (const auto& [key, date] : ledger.dates())
        fuzz::check(again.last(key) == std::chrono::floor<std::chrono::seconds>(date), "a kept date reads back");
    return 0;
}
