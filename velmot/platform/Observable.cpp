/*
 * Keeps a stack of animation transactions, so a model change can read the one it was made under.
 */
#include "velmot/platform/Observable.hpp"

#include <vector>

namespace velmot::platform {

namespace {
std::vector<Transaction>& stack()
{
    static std::vector<Transaction> transactions;
    return transactions;
}

void within(Transaction transaction, const std::function<void()>& body)
{
    stack().push_back(transaction);
    // The destructor pops even when the body throws, so a failed body cannot leave its transaction
    // in force.
    struct Pop {
        ~Pop() { stack().pop_back(); }
    } pop;
    body();
}
} // namespace

const Transaction& Transaction::current()
{
    static const Transaction none;
    // The reference may dangle after the next push or pop; copy it to keep it.
    return stack().empty() ? none : stack().back();
}

void withAnimation(Animation animation, const std::function<void()>& body) { within({ animation, false }, body); }

void withoutAnimation(const std::function<void()>& body) { within({ std::nullopt, true }, body); }

} // namespace velmot::platform
