#pragma once

// The fixture of the desktop tests: a person's home with the simulated machine's folder, the
// scenarios the tests start the agent with, and the pill as the screen shows it.

#include "FileHelpers.hpp"
#include "app/desktop/Desktop.hpp"
#include "velmot/audio/WAVWriter.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/core/Studio.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/RecordingOverlay.hpp"
#include "velmot/ui/view/OverlayPill.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmot::desktop {

// Where the pill's capsule stands on a screen of kScreenWidth × kScreenHeight, by the placement
// rule, for the default editor: its caret is the first cell (8 × 16) of its empty text, at the
// origin of its 800 × 600 window at (100, 100) from the top left.
inline QRect expectedCapsule(int height)
{
    auto fromTop = [](double x, double y, double w, double h) {
        return platform::Rect { { x, kScreenHeight - y - h }, { w, h } };
    };
    platform::Rect screen { { 0, 0 }, { kScreenWidth, kScreenHeight } };
    auto placed = ui::RecordingOverlay::placement(
        { fromTop(100, 100, 0, 16), fromTop(100, 100, 800, 600) }, { screen }, screen);
    double panelTop = kScreenHeight - placed.origin.y - ui::RecordingOverlay::kPanelSize.height;
    double left = placed.origin.x + std::max(placed.lead.value_or(0), ui::OverlayPill::kShadowRoom);
    double top = placed.hangsFromTop ? panelTop + ui::OverlayPill::kShadowRoom
                                     : panelTop + ui::RecordingOverlay::kPanelSize.height - ui::OverlayPill::kShadowRoom - height;
    return QRect(int(left), int(top), 200, height);
}

// The listening pill at `capsule`: its dark surface begins at the capsule's top-left corner (the
// room around it is the bare screen), and the meter's six bars stand in the pill's ink at its left.
inline bool showsListeningPill(const QImage& shot, const QRect& capsule)
{
    if (shot.isNull())
        return false;
    int middle = capsule.top() + 28;
    auto firstDrawn = [&](int x0, int x1, int y) {
        for (int x = x0; x < x1; ++x)
            if (!isBackground(shot.pixel(x, y)))
                return x;
        return -1;
    };
    int leftEdge = firstDrawn(capsule.left() - 20, capsule.left() + 20, middle);
    int topEdge = -1;
    for (int y = capsule.top() - 20; y < capsule.top() + 20 && topEdge < 0; ++y)
        if (!isBackground(shot.pixel(capsule.left() + 40, y)))
            topEdge = y;
    if (std::abs(leftEdge - capsule.left()) > 2 || std::abs(topEdge - capsule.top()) > 2)
        return false;
    // Runs of ink across the meter's 35 points, 16 points in from the capsule's edge.
    int bars = 0;
    bool inBar = false;
    for (int x = capsule.left() + 12; x < capsule.left() + 16 + 35 + 4; ++x) {
        bool ink = false;
        for (int y = capsule.top() + 8; y < capsule.top() + 48; ++y)
            ink = ink || near(shot.pixel(x, y), ui::OverlayPill::ink().rgb(), 40);
        bars += ink && !inBar;
        inBar = ink;
    }
    return bars == 6;
}

// One look at a screen that settles once the pill is gone: true when it shows what the look
// before it showed (kept in `still`) and no pill stands where it stood.
inline bool settledWithoutThePill(const Desktop& desktop, const fs::path& folder, QImage& still)
{
    QImage shot = desktop.screenshot(folder);
    bool same = !shot.isNull() && shot == still;
    still = shot;
    if (!same)
        return false;
    auto capsule = expectedCapsule(56);
    for (int x = capsule.left(); x < capsule.left() + 100; ++x)
        if (!isBackground(shot.pixel(x, capsule.top() + 28)))
            return false;
    return true;
}

// The middle of the first entry field at least `width` wide from row `from` down in a settings
// pane's picture: the first row holding a run that long of the controls' edge colour, its top edge.
inline std::optional<QPoint> entryField(const QImage& picture, int width, int from)
{
    QRgb edge = Studio::controlBorder.resolve(Studio::Appearance::aqua);
    for (int y = from; y < picture.height(); ++y)
        for (int x = 0, run = 0; x < picture.width(); ++x) {
            run = near(picture.pixel(x, y), edge, 24) ? run + 1 : 0;
            if (run == width)
                return QPoint(x - width / 2, y + 10);
        }
    return std::nullopt;
}

inline QRgb surfaceOf(bool dark) { return Studio::surface.resolve(dark ? Studio::Appearance::darkAqua : Studio::Appearance::aqua); }

class DesktopProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : { "Xvfb", "trayer", "xdotool", "xwd" })
            if (!onPath(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs xvfb, trayer, xdotool and x11-apps)";
        fs::create_directories(simdir_);
        // Six seconds: the meter stands tall while the key is held.
        writeTone("speech.wav", 6);
    }

    // `seconds` of a voice-loud tone at 16 kHz as `name` in the simulated machine's folder.
    void writeTone(const std::string& name, double seconds) const
    {
        std::vector<float> samples(size_t(seconds * 16000));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 220 * double(i) / 16000));
        auto bytes = WAVWriter::data(samples, 16000);
        testing::writeFile(simdir_ / name, std::string(bytes.begin(), bytes.end()));
    }

    // The person holds Fn from half a second in, speaking, and lets go at `release` seconds (8 s
    // by default). The test ends the agent.
    void holdTheKeyAndSpeak(int release = 8) const
    {
        testing::writeFile(simdir_ / "scenario.json",
            R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]},
                "person": [{"at": 0.5, "press": "fn"}, {"at": 0.5, "speak": "speech.wav"}, {"at": )"
                + std::to_string(release) + R"(, "release": "fn"}]})");
    }

    // A first launch: the welcome window shows, in the system's appearance the scenario sets.
    void firstLaunchIn(bool dark) const
    {
        fs::remove(Config::path());
        testing::writeFile(simdir_ / "scenario.json",
            std::string(R"({"permissions": {"accessibility": false}, "appearance": ")") + (dark ? "dark" : "light") + "\"}");
    }

    std::string typed() const
    {
        auto file = simdir_ / "focused-text.txt";
        return fs::exists(file) ? testing::contents(file) : "<none>";
    }

    platform::sim::TemporaryHome home_;
    fs::path simdir_ = home_.path() / ".local/state/velmot-sim";
};

} // namespace velmot::desktop
