#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <benchmark/benchmark.h>
#include <string>

using namespace velmot;
using platform::PropertyDict;
using platform::PropertyValue;

namespace {

// A defaults file of about `megabytes` MB, as another program's records may leave it.
std::filesystem::path largeDefaults(const platform::sim::TemporaryHome& home, int64_t megabytes)
{
    PropertyDict values;
    const std::string record(90, 'r');
    for (int64_t n = 0; n < megabytes * 10'000; ++n)
        values["record." + std::to_string(n)] = record;
    values["velmot.settings.pane"] = std::string("Model");
    auto file = home.path() / "Library/Preferences/com.velmot.Velmot.plist";
    PrivateFile::write(PropertyList::xml(PropertyValue(std::move(values))), file);
    return file;
}

} // namespace

// The first read of a large file: what every get and set cost while the file was parsed each time.
static void BM_UserDefaultsFirstGet(benchmark::State& state)
{
    platform::sim::TemporaryHome home;
    auto file = largeDefaults(home, state.range(0));
    for (auto _ : state) {
        platform::posix::PlistUserDefaults defaults(file);
        benchmark::DoNotOptimize(defaults.get("velmot.settings.pane"));
    }
}
BENCHMARK(BM_UserDefaultsFirstGet)->Arg(10)->Unit(benchmark::kMillisecond);

// A get once the file was read, while it has not changed.
static void BM_UserDefaultsGet(benchmark::State& state)
{
    platform::sim::TemporaryHome home;
    auto file = largeDefaults(home, state.range(0));
    platform::posix::PlistUserDefaults defaults(file);
    defaults.get("velmot.settings.pane");
    for (auto _ : state)
        benchmark::DoNotOptimize(defaults.get("velmot.settings.pane"));
}
BENCHMARK(BM_UserDefaultsGet)->Arg(10)->Unit(benchmark::kMillisecond);

// A set, which writes the whole file again.
static void BM_UserDefaultsSet(benchmark::State& state)
{
    platform::sim::TemporaryHome home;
    auto file = largeDefaults(home, state.range(0));
    platform::posix::PlistUserDefaults defaults(file);
    defaults.get("velmot.settings.pane");
    bool shown = false;
    for (auto _ : state)
        defaults.set("velmot.tip.pasteShown", shown = !shown);
}
BENCHMARK(BM_UserDefaultsSet)->Arg(10)->Unit(benchmark::kMillisecond);
