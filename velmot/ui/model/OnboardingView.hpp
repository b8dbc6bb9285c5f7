#pragma once

#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/Permissions.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/ui/model/TakeStage.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/model/ViewModel.hpp"
#include "velmot/ui/model/ViewTasks.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

class MenuBarController;
class ModelStatus;

// The hands-free hint of the welcome window's last page and the self-check.
namespace HandsFreeTip {
// Nothing without a latch key: this run cannot go hands-free.
std::optional<std::string> text(const Hotkey& key, const std::optional<LatchKey>& latch, const std::optional<std::string>& phrase);
}

} // namespace velmot

namespace velmot::ui {

// The welcome flow: which steps a new user is led through, where a returning one resumes, what is
// re-checked every second, when a step moves on by itself, what each page and button says and
// does. The window presents it and forwards the person's acts. In preview (`onboarding-test`) it
// shows any step and saves, asks and opens nothing. Main sequence only.
class OnboardingView : public ViewModel {
public:
    // The flow's canonical order; the raw values (the case names) are what `onboarding_step` holds.
    enum class Step { welcome, microphone, accessibility, inputMonitoring, globeKey, micCheck, tryIt, done };
    static constexpr std::array<Step, 8> kAllSteps { Step::welcome, Step::microphone, Step::accessibility,
        Step::inputMonitoring, Step::globeKey, Step::micCheck, Step::tryIt, Step::done };
    static std::string_view rawValue(Step step);
    // Nothing for a string that names no step.
    static std::optional<Step> step(std::string_view rawValue);
    static std::optional<Step> stored(const std::optional<std::string>& rawValue);
    static bool isPermission(Step step);

    // The three permission probes; the system's by default, a test's own otherwise.
    struct Permissions {
        std::function<platform::MicAuth()> microphone;
        std::function<bool()> accessibility;
        std::function<platform::HidAccess()> inputMonitoring;

        static Permissions of(platform::Permissions& system);
        bool allGranted() const;
    };

    struct Inputs {
        // Held weakly: a gone menu bar is a menu bar without callbacks.
        std::weak_ptr<MenuBarController> menuBar;
        // Starts (or restarts) listening for the key; the result is not used here.
        std::function<bool()> startHotkey;
        std::optional<Step> preview;
        // Marks the flow finished and closes the window.
        std::function<void()> finish;
        std::optional<Step> reached;
        bool offersLogin = false;
        Permissions permissions;
        // Turns open at login on; throws when it cannot.
        std::function<void()> enableLogin;
    };

    static constexpr platform::Seconds kTick { 1.0 };
    static constexpr platform::Seconds kTickTolerance { 0.1 };
    static constexpr platform::Seconds kMeterTick { 0.05 };
    static constexpr platform::Seconds kMeterTolerance { 0.005 };
    static constexpr platform::Seconds kTitleFocusDelay { 0.4 };
    static constexpr double kPreviewLevel = 0.62;
    static constexpr std::string_view kPreviewMicName = "MacBook Pro Microphone";
    static constexpr std::string_view kPreviewSentence = "Hello from Velmot. This sentence was dictated.";
    static constexpr double kMeterWidth = 280;
    static constexpr double kMeterStub = 12;

    // Whether the welcome window should still be offered: never once `onboarded` is true; else
    // while a permission is missing, or a flow was begun (a step is saved) and not finished.
    static bool isNeeded(const Permissions& permissions);
    // At launch: marks a person who granted everything as onboarded, unless the welcome flow is
    // under way (a step is saved). A settings write that fails is dropped.
    static void noteOnboarded(bool allGranted);

    OnboardingView(platform::Platform& platform, ViewEnvironment& environment, Inputs inputs);
    ~OnboardingView() override;

    // --- Flow -------------------------------------------------------------------------------------
    // Builds `steps` and `index`; runs as the view comes on screen.
    void plan();
    static size_t resumeIndex(const std::vector<Step>& steps, std::optional<Step> reached);
    std::set<Step> readDenied() const;
    // The once-a-second re-check.
    void refresh();
    void meterUpdate();
    void stageUpdate(const platform::Notification& notification);
    // Moves to the next step, announcing `said` with the new position; on the last step, finishes.
    void advance(std::optional<std::string> said = std::nullopt);
    // The announcement as a step is reached.
    static std::string arrival(std::string_view said, size_t position, size_t count, std::string_view title);

    // --- State ------------------------------------------------------------------------------------
    const std::vector<Step>& steps() const { return steps_; }
    size_t index() const { return index_; }
    Step current() const;
    bool preview() const { return inputs_.preview.has_value(); }
    const std::set<Step>& asked() const { return asked_; }
    const std::set<Step>& denied() const { return denied_; }
    const std::optional<std::string>& micName() const { return micName_; }
    double level() const { return level_; }
    const std::string& tried() const { return tried_; }
    void setTried(std::string text);
    const Hotkey& key() const { return key_; }
    bool recordingKey() const { return recordingKey_; }
    const std::optional<std::string>& keyProblem() const { return keyProblem_; }
    const std::optional<TakeStage>& stage() const { return stage_; }
    bool sticky() const { return sticky_; }
    bool offersLogin() const { return inputs_.offersLogin; }
    bool openAtLogin() const { return openAtLogin_; }
    void setOpenAtLogin(bool on) { update(openAtLogin_, on); }
    bool tryFocused() const { return tryFocused_; }
    bool titleFocused() const { return titleFocused_; }
    // The failure of the model load when none is active and none loading.
    std::optional<std::string> modelFailure() const;
    bool finished() const { return finishCalls_ > 0; }

    // --- Words --------------------------------------------------------------------------------------
    static std::string title(Step step, const Hotkey& key, bool sticky);
    std::string title(Step step) const { return title(step, key_, sticky_); }
    std::string bodyText(Step step) const;
    static std::string microphoneText(const Hotkey& key, bool sticky, bool denied);
    static std::string inputMonitoringText(bool denied);
    static std::string micCheckText(const std::optional<std::string>& micName);
    // The symbol of a page's hero (the welcome page shows the tile instead).
    static std::string_view heroSymbol(Step step);
    std::string dotsLabel() const;

    // --- Buttons ------------------------------------------------------------------------------------
    std::string primaryTitle() const;
    std::optional<std::string> secondaryTitle() const;
    bool primaryEnabled() const;
    // Esc reaches "Not now" only while it shows and no key is being recorded.
    bool cancelBound() const;
    void primary();
    void secondary();

    // --- Meter and try-it --------------------------------------------------------------------------
    // The bar's fill width in points: never less than the stub, so silence still shows.
    static double meterWidth(double level);
    // "42 percent"
    static std::string meterValue(double level);
    static std::optional<std::string> downloadSize(const ModelStatus& status);
    static std::optional<std::string> downloadLine(const ModelStatus& status);
    struct TryItFacts {
        Hotkey key;
        bool sticky = false;
        std::optional<std::string> modelFailure;
        std::string tried;
        bool loading = false;
        std::optional<std::string> downloadSize;
    };
    static std::string tryItText(const TryItFacts& facts);
    std::string tryItText() const;
    // The line under the try-it box; when `shown` is false it keeps its place invisibly.
    struct StageLine {
        std::string text;
        std::string symbol;
        bool error = false;
        bool shown = true;
        bool operator==(const StageLine&) const = default;
    };
    static StageLine stageLine(std::optional<TakeStage> stage, const Hotkey& key, bool sticky,
        const std::optional<std::string>& downloadLine);
    StageLine stageLine() const;
    // "Try Again": loads the failed model again.
    void tryAgain();

    // --- Key chooser -------------------------------------------------------------------------------
    // Whether the menu bar offers key recording.
    bool keyChooserShown() const;
    std::string keyRowText() const;
    std::optional<std::string> keyProblemLine() const;
    void recordKey();
    void cancelRecording();
    void recordCompleted(const HotkeyCaptured& captured);

    // --- Done page --------------------------------------------------------------------------------
    // The hands-free tip from the key, Sticky Keys and the settings read now.
    std::optional<std::string> handsFreeTip() const;

    // How a page change is drawn.
    enum class Transition { push, fade };
    Transition transition() const;
    bool increaseContrast() const;

    ViewEnvironment& environment() const { return environment_; }
    platform::Platform& platform() const { return platform_; }

protected:
    void appeared() override;
    void disappeared() override;

private:
    std::shared_ptr<MenuBarController> menuBar() const { return inputs_.menuBar.lock(); }
    void setIndex(size_t index);
    void stepChanged(Step old, Step now);
    void save(Step step);
    void startMicCheck();
    void stopMicCheck();
    void finish();
    bool voiceOver() const;

    platform::Platform& platform_;
    ViewEnvironment& environment_;
    Inputs inputs_;

    std::vector<Step> steps_;
    size_t index_ = 0;
    Step shownStep_ = Step::welcome;
    std::set<Step> asked_;
    std::optional<std::string> micName_;
    double level_ = 0;
    std::string tried_;
    Hotkey key_ = Hotkey::fn();
    bool recordingKey_ = false;
    std::optional<std::string> keyProblem_;
    std::optional<TakeStage> stage_;
    bool sticky_ = false;
    std::set<Step> denied_;
    bool openAtLogin_ = true;
    bool tryFocused_ = false;
    bool titleFocused_ = false;
    int finishCalls_ = 0;

    std::optional<platform::RepeatingTimer> tick_;
    std::optional<platform::RepeatingTimer> meterTick_;
    platform::Subscription stages_;
    platform::Subscription models_;
    ViewTasks tasks_;
    // Last: the completion of Record a Key holds it weakly.
    std::shared_ptr<OnboardingView*> self_ = std::make_shared<OnboardingView*>(this);
};

} // namespace velmot::ui
