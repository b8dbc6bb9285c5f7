#include "velmot/platform/sim/SimToolRunner.hpp"

#include "velmot/platform/sim/tools/Iconutil.hpp"

namespace velmot::platform::sim {

namespace {

// A finished stand-in, handed back as a child that has already ended.
class DoneChild final : public Child {
public:
    DoneChild(int32_t status, std::string out)
        : status_(status)
        , out_(std::move(out))
    {
    }
    Pid pid() const override { return 0; }
    bool running() override { return false; }
    int32_t wait() override { return status_; }
    void terminate() override { }
    std::string readOut() override { return std::exchange(out_, {}); }

private:
    int32_t status_;
    std::string out_;
};

// One AppleScript string literal at `at` ("..." with \\ and \" escapes); advances past it.
std::optional<std::string> literal(const std::string& script, size_t& at)
{
    if (at >= script.size() || script[at] != '"')
        return std::nullopt;
    std::string text;
    for (++at; at < script.size(); ++at) {
        char c = script[at];
        if (c == '\\' && at + 1 < script.size()) {
            text += script[++at];
        } else if (c == '"') {
            ++at;
            return text;
        } else {
            text += c;
        }
    }
    return std::nullopt;
}

// "display notification BODY with title TITLE"
std::optional<SimToolRunner::ScriptBanner> displayNotification(const std::string& script)
{
    const std::string head = "display notification ";
    const std::string middle = " with title ";
    if (!script.starts_with(head))
        return std::nullopt;
    size_t at = head.size();
    auto body = literal(script, at);
    if (!body || script.compare(at, middle.size(), middle) != 0)
        return std::nullopt;
    at += middle.size();
    auto title = literal(script, at);
    if (!title || at != script.size())
        return std::nullopt;
    return SimToolRunner::ScriptBanner { *title, *body };
}

} // namespace

SimToolRunner::SimToolRunner()
{
    standIns_["/usr/bin/osascript"] = [this](const std::vector<std::string>& args, std::string&, std::string& err) {
        if (args.size() != 2 || args[0] != "-e") {
            err = "usage: osascript -e script\n";
            return 1;
        }
        auto banner = displayNotification(args[1]);
        if (!banner) {
            err = "execution error: the script is not understood\n";
            return 1;
        }
        std::function<void(const ScriptBanner&)> show;
        {
            std::lock_guard guard(mutex_);
            banners_.push_back(*banner);
            show = show_;
        }
        if (show)
            show(*banner);
        return 0;
    };
    standIns_["/usr/bin/iconutil"] = [](const std::vector<std::string>& args, std::string&, std::string& err) {
        return iconutil(args, err);
    };
}

void SimToolRunner::setScriptBannerShown(std::function<void(const ScriptBanner&)> show)
{
    std::lock_guard guard(mutex_);
    show_ = std::move(show);
}

std::optional<SimToolRunner::StandIn> SimToolRunner::standInFor(const std::string& exe) const
{
    std::lock_guard guard(mutex_);
    auto found = standIns_.find(exe);
    if (found == standIns_.end())
        return std::nullopt;
    return found->second;
}

ToolResult SimToolRunner::run(const std::filesystem::path& exe, const std::vector<std::string>& args, Stdio out,
    Stdio err)
{
    {
        std::lock_guard guard(mutex_);
        log_.push_back({ exe.string(), args });
        if (failing_.contains(exe.string()))
            return { -1, "", "could not start " + exe.string() + ": No such file or directory" };
    }
    if (auto standIn = standInFor(exe.string())) {
        ToolResult result;
        result.status = (*standIn)(args, result.out, result.err);
        if (out == Stdio::null)
            result.out.clear();
        if (err == Stdio::null)
            result.err.clear();
        return result;
    }
    return real_.run(exe, args, out, err);
}

Result<std::unique_ptr<Child>, std::string> SimToolRunner::spawn(const std::filesystem::path& exe,
    const std::vector<std::string>& args, Stdio out, Stdio err)
{
    {
        std::lock_guard guard(mutex_);
        log_.push_back({ exe.string(), args });
        if (failing_.contains(exe.string()))
            return failure("could not start " + exe.string() + ": No such file or directory");
    }
    if (auto standIn = standInFor(exe.string())) {
        std::string text, complaint;
        int32_t status = (*standIn)(args, text, complaint);
        return std::unique_ptr<Child>(std::make_unique<DoneChild>(status, out == Stdio::pipe ? text : ""));
    }
    return real_.spawn(exe, args, out, err);
}

bool SimToolRunner::isExecutable(const std::filesystem::path& path)
{
    {
        std::lock_guard guard(mutex_);
        if (standIns_.contains(path.string()))
            return !failing_.contains(path.string());
    }
    return real_.isExecutable(path);
}

void SimToolRunner::setStandIn(const std::string& exe, StandIn standIn)
{
    std::lock_guard guard(mutex_);
    standIns_[exe] = std::move(standIn);
}

void SimToolRunner::failLaunch(const std::string& exe)
{
    std::lock_guard guard(mutex_);
    failing_.insert(exe);
}

std::vector<SimToolRunner::Call> SimToolRunner::toolLog() const
{
    std::lock_guard guard(mutex_);
    return log_;
}

std::vector<SimToolRunner::ScriptBanner> SimToolRunner::scriptBanners() const
{
    std::lock_guard guard(mutex_);
    return banners_;
}

} // namespace velmot::platform::sim
