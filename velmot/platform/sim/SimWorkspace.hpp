#pragma once

#include "velmot/platform/Clock.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/Workspace.hpp"
#include "velmot/platform/sim/Faults.hpp"
#include "velmot/platform/sim/SimApps.hpp"

namespace velmot::platform::sim {

// The workspace of the simulated machine over its application table. Opening, revealing and
// announcing are recorded; recycling moves the item into the freedesktop Trash of the (simulated)
// home. Besides the listed applications, "com.velmot.Velmot" also runs as the process that holds
// the per-user agent lock ~/Library/Caches/velmot/agent.lock, so agents in one home see each
// other. Main sequence only.
class SimWorkspace final : public Workspace {
public:
    enum class Op { open, recycle };

    struct Announcement {
        std::string text;
        int priority;
        Seconds uptime;
        bool operator==(const Announcement&) const = default;
    };

    SimWorkspace(SimApps& apps, const Clock& clock, RunLoop& loop);

    std::vector<Pid> runningApplications(std::string_view bundleId) override;
    std::optional<RunningApp> app(Pid pid) override;
    std::optional<RunningApp> frontmost() override;
    bool activate(Pid pid) override;
    void yieldActivation(Pid to) override;
    bool open(std::string_view url) override;
    void revealInFileViewer(std::vector<std::filesystem::path> paths) override;
    void recycle(std::filesystem::path path, std::function<void(std::optional<Error>)> done) override;
    bool voiceOverEnabled() override { return voiceOver_; }
    bool increaseContrast() override { return increaseContrast_; }
    bool reduceMotion() override { return reduceMotion_; }
    bool darkAppearance() override { return darkAppearance_; }
    void announce(std::string text, int priority) override;

    // The person's settings.
    void setVoiceOver(bool on) { voiceOver_ = on; }
    void setIncreaseContrast(bool on) { increaseContrast_ = on; }
    void setReduceMotion(bool on) { reduceMotion_ = on; }
    void setDarkAppearance(bool on) { darkAppearance_ = on; }

    // While on, an activated app is slow to come forward: activate() answers true and the front
    // stays as it was until the test moves it.
    void setActivationLags(bool on) { activationLags_ = on; }

    // On a machine with a desktop of its own, what is opened also reaches the desktop: `opener` is
    // given a file's or folder's path or a web address, and a revealed item's folder. Other
    // addresses (the system's settings) have nothing there to open them.
    void setDesktopOpener(std::function<void(const std::string& target)> opener) { opener_ = std::move(opener); }

    // What the program asked of the system.
    const std::vector<std::string>& opened() const { return opened_; }
    const std::vector<std::vector<std::filesystem::path>>& revealed() const { return revealed_; }
    const std::vector<std::filesystem::path>& recycled() const { return recycled_; }
    const std::vector<Announcement>& announcements() const { return announcements_; }
    const std::vector<Pid>& activations() const { return activations_; }
    const std::vector<Pid>& yields() const { return yields_; }
    Faults<Op>& faults() { return faults_; }

private:
    SimApps& apps_;
    const Clock& clock_;
    RunLoop& loop_;
    bool voiceOver_ = false;
    bool increaseContrast_ = false;
    bool reduceMotion_ = false;
    bool darkAppearance_ = false;
    bool activationLags_ = false;
    std::vector<std::string> opened_;
    std::function<void(const std::string&)> opener_;
    std::vector<std::vector<std::filesystem::path>> revealed_;
    std::vector<std::filesystem::path> recycled_;
    std::vector<Announcement> announcements_;
    std::vector<Pid> activations_;
    std::vector<Pid> yields_;
    Faults<Op> faults_;
};

} // namespace velmot::platform::sim
