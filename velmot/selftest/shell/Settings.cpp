/*
 * Drives the real settings window, off screen and on a simulated machine, and records what its
 * tabs, title, size and stored pane come to. settingsWindow() turns each finding into a row of
 * printed text, actual beside expected, and section() hands the rows to the checks. The functions
 * being measured arrive in Rules, whose constructor fills in the program's own. Scene owns the
 * machine and the pane store its controllers share, so a second controller plays the next launch.
 * The rows run in order, and several start from the pane an earlier one left open.
 */
#include "velmot/selftest/shell/Settings.hpp"

#include "velmot/health/Health.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/QtForChecks.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/ScratchSettings.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/model/HubNavigation.hpp"
#include "velmot/ui/model/HubWindowFrame.hpp"
#include "velmot/ui/model/MenuProblem.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/model/VocabularyPaneModel.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/settings/HubWindowController.hpp"
#include "velmot/ui/view/Look.hpp"

#include <QLayout>
#include <QToolButton>

#include <cassert>
#include <cmath>
#include <fmt/format.h>
#include <fstream>
#include <list>
#include <sstream>

namespace velmot::settingscheck {

namespace {

    namespace fs = std::filesystem;
    using ui::HubWindowController;

    // The user-defaults keys of the pane last shown and of the window's old sidebar frame.
    constexpr std::string_view kPaneKey = "velmot.settings.pane";
    constexpr std::string_view kSidebarFrameKey = "NSWindow Frame velmot.hub";
    // A 1440 × 900 screen under an 80-point Dock.
    const platform::Screen kScreen { { { 0, 0 }, { 1440, 900 } }, { { 0, 80 }, { 1440, 820 } } };
    // One-word vocabulary samples: a surname, the sibling app's name, another surname.
    constexpr std::string_view kFirstTerm = "Okonkwo";
    constexpr std::string_view kTypedTerm = "Quarvelin";
    constexpr std::string_view kThirdTerm = "Vasquez";
    // How long the main run loop turns around typing, choosing a tab and closing the window.
    constexpr platform::Seconds kTurn { 0.3 };

    std::string numberWord(size_t count)
    {
        // Thirteen words cover 0 to 12: 5 gives "five", 0 gives "no", and 13 falls through to the
        // digits "13".
        static constexpr std::array<std::string_view, 13> words = { "no", "one", "two", "three", "four", "five", "six",
            "seven", "eight", "nine", "ten", "eleven", "twelve" };
        return count < words.size() ? std::string(words[count]) : std::to_string(count);
    }

    // Six digits with leading zeros, so 0 prints as 000000 and the text compares directly with the
    // colours expected below.
    std::string hexText(uint32_t rgb) { return fmt::format("{:06X}", rgb); }

    std::string readOrUnreadable(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return "unreadable";
        // An empty file comes back as empty text, not as "unreadable": copying no characters marks
        // the failure on this stream and not on the file's.
        std::ostringstream text;
        text << in.rdbuf();
        return in.bad() ? "unreadable" : text.str();
    }

    // The person's own pane memory, read from their standard user defaults without a write.
    std::optional<std::string> personsPane()
    {
        platform::posix::PlistUserDefaults defaults;
        auto value = defaults.get(kPaneKey);
        // No value covers both a key that is not set and one that holds something other than text.
        if (const auto* text = value.get<std::string>())
            return *text;
        return std::nullopt;
    }

    // One settings window over one run of the app: its navigation and its controller.
    struct Opened {
        // Declared ahead of the controller built on it, so the controller is destroyed first.
        std::unique_ptr<ui::HubNavigation> navigation;
        std::unique_ptr<HubWindowController> hub;
    };

    // What the check draws on: Qt, a simulated machine on virtual time with the short screen, the
    // look, and the in-memory pane store every controller shares.
    class Scene {
    public:
        Scene()
            : env_(callersHome())
            , pump_(env_.runLoop())
            , environment_(env_.platform().workspace)
            , store_(memory_)
        {
            // Set before the first controller exists, so no window is fitted to another screen.
            env_.screens().set({ kScreen });
        }

        platform::sim::SimEnvironment& env() { return env_; }
        ui::PaneStore& store() { return store_; }

        // A new controller over the shared store, its navigation built from fixed inputs and its
        // panes the sized placeholders; its window, once made, is transparent and off every screen.
        Opened& controller()
        {
            // Held by pointer, so moving it into opened_ leaves the object where the controller
            // was told to find it.
            auto navigation = std::make_unique<ui::HubNavigation>([] { return ui::HubNavigation::Inputs {}; });
            auto hub = std::make_unique<HubWindowController>(
                HubWindowController::Facilities { env_.platform(), environment_, {} }, store_, std::nullopt, *navigation,
                [](HubPane pane) { return ui::sizedPlaceholder(pane); });
            opened_.push_back({ std::move(navigation), std::move(hub) });
            return opened_.back();
        }

        // Needs a window that prepare() has already made, and returns that same window so the call
        // can wrap prepare().
        static QWidget& hidden(QWidget& window)
        {
            window.setWindowOpacity(0);
            window.move(-30000, -30000);
            return window;
        }

        // This is virtual time, so the check does not itself wait 0.3 seconds.
        void turn() { env_.advance(kTurn); }

    private:
        // Static because it runs in the initialiser list, before the other members exist.
        static platform::sim::SimOptions callersHome()
        {
            platform::sim::SimOptions options;
            options.temporaryHome = false;
            return options;
        }

        // The order of the members matters: Qt comes up first, the pump and the view environment
        // are built from env_, and store_ sits on memory_. The controllers come last, so they are
        // destroyed before what they use.
        QtForChecks qt_;
        platform::sim::SimEnvironment env_;
        platform::QtEventPump pump_;
        ui::ViewEnvironment environment_;
        platform::sim::SimUserDefaults memory_;
        ui::DefaultsPaneStore store_;
        // A list, because controller() hands out references that must hold while more are added:
        // settingsWindow() goes back to its first controller after making two others.
        std::list<Opened> opened_;
    };

    // What a window shows: the chosen tab's identifier, the title and the pane's height.
    std::string open(const HubWindowController& hub)
    {
        // A window without tabs or without a chosen pane reads as "none", which matches no
        // expected text. The height loses its fraction, so General at 300 points gives "General |
        // General | 300".
        auto pane = hub.tabs() ? hub.selectedPane() : std::nullopt;
        if (!pane)
            return "none";
        return fmt::format("{} | {} | {}", hubPaneName(*pane), hub.title(), static_cast<int64_t>(hub.paneSize().height));
    }

    // What the window should show for `pane`: each placeholder is 40 points taller than the one
    // before it, so the height tells which pane is open.
    std::string seen(HubPane pane)
    {
        int64_t height = 300;
        // A pane at index 2 gives 300 + 2 × 40 = 380. One missing from kHubPanes would keep 300,
        // the height of the first.
        for (size_t index = 0; index < kHubPanes.size(); ++index)
            if (kHubPanes[index] == pane)
                height = 300 + 40 * static_cast<int64_t>(index);
        return fmt::format("{} | {} | {}", hubPaneName(pane), hubPaneName(pane), height);
    }

    void select(HubWindowController& hub, HubPane pane)
    {
        // Sets the toolbar's index, as a click would, and does not go through prepare(), the way a
        // link comes in. tabs() is used unchecked, so prepare() must have made the window. A pane
        // without a tab leaves the selection as it was.
        for (int index = 0; index < hub.tabs()->count(); ++index)
            if (hub.tabs()->items()[static_cast<size_t>(index)].identifier == hubPaneName(pane))
                hub.tabs()->setSelectedIndex(index);
    }

    // The window's style, in the system's words.
    std::vector<std::string> styleMask(const QWidget& window)
    {
        auto flags = window.windowFlags();
        std::vector<std::string> mask;
        if (flags.testFlag(Qt::WindowTitleHint))
            mask.emplace_back("titled");
        if (flags.testFlag(Qt::WindowCloseButtonHint))
            mask.emplace_back("closable");
        if (flags.testFlag(Qt::WindowMinimizeButtonHint))
            mask.emplace_back("miniaturizable");
        if (flags.testFlag(Qt::WindowMaximizeButtonHint))
            mask.emplace_back("zoomable");
        // Resizing is read from the size limits, since a window whose minimum equals its maximum
        // cannot be resized. The words are added in a fixed order because the row compares the
        // lists in order.
        if (window.minimumSize() != window.maximumSize())
            mask.emplace_back("resizable");
        return mask;
    }

    // The tabs are a toolbar (each an icon above its label), and the window's is the settings
    // kind: one bar across the top of the window, its tabs centred.
    std::vector<bool> toolbarStyle(const ui::SettingsTabs& tabs)
    {
        // Starts false when there are no tabs, so an empty toolbar does not pass as one with icons
        // above labels.
        bool iconsAboveLabels = tabs.count() > 0;
        for (int index = 0; index < tabs.count(); ++index)
            iconsAboveLabels = iconsAboveLabels && tabs.tabButton(index)->toolButtonStyle() == Qt::ToolButtonTextUnderIcon;
        bool centredOnTop = false;
        if (auto* column = tabs.layout(); column && column->count() > 0) {
            auto* bar = column->itemAt(0)->widget();
            auto* row = bar ? bar->layout() : nullptr;
            // Centring shows in the layout: a spacer at either end with something between them,
            // hence more than two items. The first button must also sit in that same bar.
            centredOnTop = row && row->count() > 2 && row->itemAt(0)->spacerItem()
                && row->itemAt(row->count() - 1)->spacerItem() && tabs.tabButton(0)
                && tabs.tabButton(0)->parentWidget() == bar;
        }
        return { iconsAboveLabels, centredOnTop };
    }

    // The Vocabulary pane's editor as the placeholders stand for it: its model on the scratch file,
    // shown while the window shows Vocabulary, kept as another pane is chosen and as the window
    // closes (heard from the window's will-close notification, whatever its delegate).
    class VocabularyOnWindow {
    public:
        VocabularyOnWindow(platform::Platform& platform, HubWindowController& hub, const fs::path& file)
            : model_(platform, file)
            , hub_(hub)
        {
            // hub must have its window by now, since the closing notice below is watched for that
            // window. Both callbacks hold this, so the object has to stay where it was built.
            model_.load();
            // Called on navigation changes, so the callback looks at the pane first: while
            // Vocabulary is still chosen nothing is kept, and leaving it is what saves the words.
            left_ = hub.navigation().onChange([this] {
                if (hub_.selectedPane() != HubPane::vocabulary)
                    model_.keep();
            });
            closing_ = platform.appCenter.observe(std::string(platform::names::windowWillClose), hub.window(),
                [this](const platform::Notification&) { model_.windowWillClose(); });
        }

        // Typing at the end of the text, as the insertion point after the last character does.
        void type(std::string_view text) { model_.setText(model_.text() + std::string(text)); }

    private:
        ui::VocabularyPaneModel model_;
        HubWindowController& hub_;
        // Declared after the model, as closing_ is, so both are destroyed before the model their
        // callbacks use.
        platform::Subscription left_;
        platform::Subscription closing_;
    };

    std::vector<std::pair<std::string, uint32_t>> inks(Studio::Appearance appearance, const Rules& rules)
    {
        // The names serve twice: contrastFailures() prints them and also picks the ratio by them,
        // so renaming controlBorder here would hold it to 4.5.
        std::vector<std::pair<std::string, uint32_t>> list {
            { "textPrimary", rules.hex(Studio::textPrimary, appearance) },
            { "textSecondary", rules.hex(Studio::textSecondary, appearance) },
            { "errorInk", rules.hex(Studio::errorInk, appearance) },
            { "controlBorder", rules.hex(Studio::controlBorder, appearance) },
        };
        // Goes through Theme::all(), so a theme added there is measured without a change here.
        for (const auto& theme : Studio::Theme::all())
            list.emplace_back(std::string(theme.id), rules.hex(theme.ink(), appearance));
        return list;
    }

    // Every ink that misses its ratio on the page or on a card, in every appearance.
    std::vector<std::string> contrastFailures(const Rules& rules)
    {
        std::vector<std::string> failures;
        for (auto appearance : Studio::kAppearances) {
            const std::pair<std::string_view, uint32_t> backgrounds[] = {
                { "page", rules.hex(Studio::surface, appearance) },
                { "card", rules.hex(Studio::raised, appearance) },
            };
            for (const auto& [background, under] : backgrounds)
                for (const auto& [name, ink] : inks(appearance, rules)) {
                    double required = name == "controlBorder" ? 3 : 4.5;
                    // Meeting the ratio exactly passes. Grey 777777 on white comes to about 4.48,
                    // so it would fail as text and pass as a border.
                    if (required > contrastRatio(ink, under))
                        failures.push_back(
                            fmt::format("{} on the {}, {}", name, background, Studio::systemName(appearance)));
                }
        }
        return failures;
    }

    bool encloses(const platform::Rect& outer, const platform::Rect& inner)
    {
        // Shared edges count as inside, so a window resting on the Dock or touching the top of the
        // screen is still enclosed.
        return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY()
            && inner.maxY() <= outer.maxY();
    }

    uint32_t packed(const QColor& colour)
    {
        // Rounded and not cut: a channel that comes back as 246.99 must give 247, or F7 would read
        // as F6.
        auto channel = [](float value) { return static_cast<uint32_t>(std::lround(value * 255)); };
        return channel(colour.redF()) << 16 | channel(colour.greenF()) << 8 | channel(colour.blueF());
    }

} // namespace

// Inside the constructor the member hex hides the function of that name, so the function is
// written with its namespace.
Rules::Rules()
    : fit(ui::fittedFrame)
    , paneHeight(ui::paneHeight)
    , launchTidyUp(ui::forgetSidebarFrame)
    , hex(settingscheck::hex)
{
}

uint32_t hex(const Studio::Dynamic& colour, Studio::Appearance appearance)
{
    // The colour is resolved against a widget wearing the appearance's palette. A widget needs Qt
    // running, which Scene sees to in settingsWindow(). A colour that is not valid gives 0 and so
    // reads as black.
    QWidget window;
    window.setPalette(ui::studioPalette(appearance, Studio::Theme::named(std::nullopt)));
    auto drawn = Studio::color(colour, window).toRgb();
    return drawn.isValid() ? packed(drawn) : 0;
}

// The WCAG contrast ratio. The lighter colour goes on top, so the order of the arguments does not
// matter: black and white give (1 + 0.05) / (0 + 0.05) = 21 either way, and two equal colours give
// 1.
double contrastRatio(uint32_t a, uint32_t b)
{
    auto luminance = [](uint32_t rgb) {
        // Undoes the sRGB curve, with its straight stretch near black, because the weighted sum
        // below holds for linear light.
        auto linear = [](uint32_t byte) {
            double c = byte / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(rgb >> 16 & 0xFF) + 0.7152 * linear(rgb >> 8 & 0xFF) + 0.0722 * linear(rgb & 0xFF);
    };
    double la = luminance(a);
    double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<Row> settingsWindow(const Rules& rules)
{
    std::vector<Row> rows;
    // T is deduced from the actual value alone, so the expected one can be written as a braced
    // list. Both become text at once, which lets findings of different types share one vector.
    auto expect = [&rows]<class T>(const T& actual, const std::type_identity_t<T>& expected, std::string label) {
        rows.push_back({ printed::plain(actual), printed::plain(expected), std::move(label) });
    };

    // The window's panes read the settings as they are built: scratch ones, never the person's.
    const ScratchSettings settings("velmot-selftest-window-");
    // Made after the scratch settings and so destroyed before them, controllers and panes
    // included.
    Scene scene;
    assert(scene.env().runLoop().isMainThread());
    // Read before the first pane change, so the later comparison would show a write made by the
    // rows between.
    const auto kept = personsPane();

    auto& a = *scene.controller().hub;
    // No pane is asked for and the store is still empty, which is the case that must fall back to
    // General.
    auto& window = Scene::hidden(a.prepare(std::nullopt));
    auto* tabs = a.tabs();
    // What follows dereferences tabs, so without a toolbar the result is this single failing row.
    if (!tabs) {
        expect(std::string("not tabs"), std::string("SettingsTabs"), "the window's content is its toolbar of panes");
        return rows;
    }

    std::vector<std::string> labels;
    std::vector<bool> images;
    for (const auto& item : tabs->items()) {
        labels.push_back(item.label);
        images.push_back(item.hasImage);
    }
    const std::vector<std::string> names { "General", "Dictation", "Vocabulary", "Model", "About" };
    expect(labels, names, numberWord(names.size()) + " panes, in this order");
    expect(images, std::vector<bool>(names.size(), true), "each with its SF Symbol");
    expect(toolbarStyle(*tabs), { true, true }, "in a settings window's toolbar");
    expect(styleMask(window), { "titled", "closable" }, "titled and closable only: no minimise, zoom or resizing");
    expect(open(a), seen(HubPane::general), "nothing kept yet: General, the window titled after it and fitted to it");

    // One window is taken through the panes, so a title or height left over from the pane before
    // would show.
    for (auto pane = kHubPanes.rbegin(); pane != kHubPanes.rend(); ++pane) {
        a.prepare(*pane);
        expect(open(a), seen(*pane),
            fmt::format("a link to {} selects its tab, titles the window and fits it", hubPaneName(*pane)));
    }

    Health::Problem unknown { "model.unknown", "", std::nullopt, "", scene.env().clock().wallNow(), false, false };
    auto row = MenuProblem::fromHealth(unknown);
    // An action of another kind opens nothing, and the row then compares whatever pane the loop
    // ended on.
    if (const auto* hub = std::get_if<MenuProblem::Action::Hub>(&row.action.kind))
        a.prepare(hub->pane);
    expect(open(a), seen(HubPane::model), "the unknown model's menu row lands on the Model tab");

    auto shown = a.selectedPane().value_or(HubPane::general);
    // Picked to differ from the pane shown, so that choosing it is a real change: with Model open
    // from the row above, it is Dictation.
    auto other = shown == HubPane::dictation ? HubPane::about : HubPane::dictation;
    select(a, other);
    expect(std::vector { open(a), scene.store().string(kPaneKey).value_or("nothing") },
        { seen(other), std::string(hubPaneName(other)) }, "a pane chosen in the toolbar titles the window, fits it, and is kept");

    // General comes first so that Vocabulary is a fresh choice. prepare() without a pane must then
    // return the very window made at the start, which is compared by address.
    a.prepare(HubPane::general);
    select(a, HubPane::vocabulary);
    bool same = &a.prepare(std::nullopt) == &window;
    expect(std::vector { same, open(a) == seen(HubPane::vocabulary) }, { true, true },
        "Settings… and ⌘, reopen the same window on the pane open last");

    // This controller has its own navigation and window, so Vocabulary has to come from the store.
    auto& b = *scene.controller().hub;
    Scene::hidden(b.prepare(std::nullopt));
    expect(open(b), seen(HubPane::vocabulary), "and so does the next launch");

    // Put into the store directly, since choosing a tab would not write this name.
    scene.store().set(platform::PropertyValue(std::string("Sidebar")), kPaneKey);
    auto& c = *scene.controller().hub;
    Scene::hidden(c.prepare(std::nullopt));
    expect(open(c), seen(HubPane::general), "a kept pane that no longer exists: General");

    expect(personsPane(), kept, "the person's own defaults are not written");

    a.prepare(HubPane::general);
    // The flag is set while General is open. Going to Dictation must leave it set and going on to
    // Model must clear it, so it is read once after each step.
    a.navigation().setRecordingKey(true);
    a.prepare(HubPane::dictation);
    bool onDictation = a.navigation().recordingKey();
    a.prepare(HubPane::model);
    expect(std::vector { onDictation, a.navigation().recordingKey() }, { true, false },
        "a key being recorded is kept on Dictation and let go as another pane is chosen");

    // Separate defaults, so the tidy-up cannot disturb the scene's store. One key is there to be
    // removed, the other to survive.
    platform::sim::SimUserDefaults atLaunch;
    atLaunch.set(kSidebarFrameKey, platform::PropertyValue(std::string("100 100 680 592 0 0 1440 900 ")));
    atLaunch.set(kPaneKey, platform::PropertyValue(std::string("Model")));
    rules.launchTidyUp(atLaunch);
    // A value that is not text would read as "gone" too, but both keys were set as text.
    auto textOrGone = [&atLaunch](std::string_view key) {
        auto value = atLaunch.get(key);
        const auto* text = value.get<std::string>();
        return text ? *text : std::string("gone");
    };
    expect(std::vector { textOrGone(kSidebarFrameKey), textOrGone(kPaneKey) }, { "gone", "Model" },
        "the sidebar window's saved frame is removed at launch, and nothing else");

    // Placement on the short screen: a pane is capped by the screen, then the window kept on it.
    const auto visible = kScreen.visibleFrame;
    // The visible height is 820 points: 900 less the Dock's 80.
    double tall = rules.paneHeight(2400, visible.size.height);
    // The window's top is at 100 + 500 = 600, which leaves 520 points above the Dock. A frame
    // taller than that would run under the Dock if it grew downwards from a fixed top, so it has
    // to move up.
    auto grown = rules.fit({ { 100, 100 }, { 600, 500 } }, { 600, 412 }, { 600, tall }, visible);
    expect(encloses(visible, grown), true, "a tall pane opened low on a short screen stays above the Dock");
    // The size does not change here: the top is at 400 + 400 = 800 and must still be there.
    auto inside = rules.fit({ { 100, 400 }, { 600, 400 } }, { 600, 400 }, { 600, 400 }, visible);
    expect(std::vector { inside.maxY(), inside.size.height }, { 800.0, 400.0 }, "otherwise its top edge stays where it was");
    // 2,000 points cannot fit into 820, so the row asks for the top edge alone, held at 80 + 820 =
    // 900.
    auto taller = rules.fit({ { 100, 112 }, { 600, 488 } }, { 600, 400 }, { 600, 2000 }, visible);
    expect(taller.maxY(), visible.maxY(), "and one taller than the screen keeps its title bar on it");

    {
        // A folder that cannot be made leaves the file unreadable, and the two rows say so.
        std::optional<ScratchFolder> scratch;
        // Attached to the two rows below, so that a failure there comes with its reason.
        std::string cause;
        try {
            scratch.emplace("velmot-selftest-settings-");
        } catch (const std::exception& error) {
            cause = std::string("make a scratch folder: ") + error.what();
        }
        auto file = scratch ? scratch->path() / "vocabulary.txt" : fs::path();
        // The temporary stream closes at the end of this statement, so the first word is in the
        // file before the model loads it.
        if (scratch)
            std::ofstream(file, std::ios::binary) << kFirstTerm << "\n";

        auto& d = *scene.controller().hub;
        // prepare() has to come before VocabularyOnWindow, which watches the window made here.
        auto& window = Scene::hidden(d.prepare(HubPane::vocabulary));
        VocabularyOnWindow vocabulary(scene.env().platform(), d, file);
        scene.turn();
        vocabulary.type(std::string(kTypedTerm) + "\n");
        scene.turn();
        // Read before the pane changes: the file must still hold the first word alone, which shows
        // that typing by itself saves nothing.
        auto typed = readOrUnreadable(file);
        // The pane change reaches the navigation callback, which keeps the text.
        select(d, HubPane::model);
        scene.turn();
        auto left = readOrUnreadable(file);
        auto first = std::string(kFirstTerm) + "\n";
        expect(std::vector { typed, left }, { first, first + std::string(kTypedTerm) + "\n" },
            "words typed in Vocabulary and not saved are saved as Model is chosen");
        // Marks the row just added, so it has to come straight after its expect.
        rows.back().caught = cause;

        d.prepare(HubPane::vocabulary);
        scene.turn();
        vocabulary.type(std::string(kThirdTerm) + "\n");
        scene.turn();
        // Vocabulary is still open here, so the pane callback keeps nothing, and the third word
        // has to reach the file through the will-close notification.
        window.close();
        scene.turn();
        expect(readOrUnreadable(file), first + std::string(kTypedTerm) + "\n" + std::string(kThirdTerm) + "\n",
            "and as the window closes");
        rows.back().caught = cause;
    }

    // A short screen (500 points) whose cap falls under 400 keeps 400.
    expect(std::vector { rules.paneHeight(0, 1000), rules.paneHeight(300.2, 1000), rules.paneHeight(2400, 1000),
               rules.paneHeight(2400, 500) },
        { 560.0, 301.0, 860.0, 400.0 },
        "a pane is as tall as it is, a long one scrolls under the screen's height, and none opens as a sliver");

    std::vector<std::string> surfaces;
    std::vector<std::string> cards;
    // Collected in the order of kAppearances, which the expected lists must follow.
    for (auto appearance : Studio::kAppearances) {
        surfaces.push_back(hexText(rules.hex(Studio::surface, appearance)));
        cards.push_back(hexText(rules.hex(Studio::raised, appearance)));
    }
    expect(surfaces, { "F7F8F7", "1D2326", "F7F8F7", "1D2326" },
        "the page is Quarvelin' surface, light, dark and both with Increase Contrast");
    expect(cards, { "FFFFFF", "293237", "FFFFFF", "293237" }, "and a card is its raised");
    // The expected list is empty, so a failing row prints the inks that miss, with their
    // background and appearance.
    expect(contrastFailures(rules), {},
        "every text ink 4.5:1 and the control border 3:1, on the page and on a card, in all four");
    return rows;
}

void section(Checks& checks, const Rules& rules)
{
    checks.heading("HubWindowController");
    for (const auto& row : settingsWindow(rules)) {
        // Reported ahead of its row, so the cause is read before the mismatch it led to.
        if (!row.caught.empty())
            checks.caught(row.caught);
        checks.expect(row.actual, row.expected, row.label);
    }
}

} // namespace velmot::settingscheck

namespace velmot {

// Passes no rules, which leaves section() to its default.
void SelfTest::settings(Checks& checks) { settingscheck::section(checks); }

} // namespace velmot
