/*
 * Decides whether a file operation should fail on purpose. FileFaults::check asks the plan in the
 * process-wide atomic pointer, and that plan searches its rules under its own mutex. The pointer
 * does not own the plan, so a plan must outlive its Scope and any check still running on it.
 */
#include "velmot/platform/FileFaults.hpp"

#include <atomic>

namespace velmot::platform {

namespace {
std::atomic<FaultPlan*> installed { nullptr };

bool isWithin(const std::filesystem::path& path, const std::filesystem::path& prefix)
{
    auto p = path.lexically_normal();
    auto pre = prefix.lexically_normal();
    auto [preEnd, pathIt] = std::mismatch(pre.begin(), pre.end(), p.begin(), p.end());
    // Compares whole path components, so "/a/b" covers "/a/b/c" but not "/a/bc". A prefix ending
    // in a slash has an empty last component, which the second test accepts as a match.
    return preEnd == pre.end() || (std::next(preEnd) == pre.end() && preEnd->empty());
}
} // namespace

void FaultPlan::fail(std::filesystem::path prefix, FileOp op, int error, int count)
{
    std::lock_guard lock(mutex_);
    rules_.push_back({ std::move(prefix), op, error, count });
}

void FaultPlan::clear()
{
    std::lock_guard lock(mutex_);
    rules_.clear();
}

std::optional<int> FaultPlan::check(const std::filesystem::path& path, FileOp op)
{
    std::lock_guard lock(mutex_);
    // The earliest added matching rule wins; later ones apply once it is used up.
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->op != op || !isWithin(path, it->prefix))
            continue;
        // Copied before the erase, which invalidates the iterator. With a count of 2, two checks
        // fail and the second removes the rule.
        int error = it->error;
        if (it->count > 0 && --it->count == 0)
            rules_.erase(it);
        return error;
    }
    return std::nullopt;
}

FaultPlan* FileFaults::current() { return installed.load(); }

std::optional<int> FileFaults::check(const std::filesystem::path& path, FileOp op)
{
    auto* plan = installed.load();
    return plan ? plan->check(path, op) : std::nullopt;
}

FileFaults::Scope::Scope(FaultPlan& plan)
    : previous_(installed.exchange(&plan))
{
}

// Puts back the plan that was active before, so nested scopes must end in reverse order.
FileFaults::Scope::~Scope() { installed.store(previous_); }

} // namespace velmot::platform
