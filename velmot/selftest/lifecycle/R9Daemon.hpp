#pragma once

#include "velmot/selftest/kit/Checks.hpp"

namespace velmot {

// What the agent does by itself at launch and in the background, one function each, in the order
// the section runs them. Each works in scratch folders of its own and puts back what it changed
// (the settings variable, process flags), also when it throws. Main thread only.
namespace R9Daemon {
    void unknownModel(Checks&);
    void logTrim(Checks&); // throws when a scratch log cannot be written or read back
    void configWarnedOnce(Checks&); // throws when the scratch settings cannot be written or dated
    void badCopiesCapped(Checks&); // throws when a scratch file cannot be written or read back
    void unreadableModelRecord(Checks&); // throws when a sample file cannot be written
    void modelRecordedOnce(Checks&); // throws when a sample file cannot be made or removed
    void loginItemRepair(Checks&); // throws when the agent file cannot be written or read back
    void onboardedAtLaunch(Checks&);
    void tamselVocabulary(Checks&); // throws when a sample vocabulary cannot be written or read back
    void previewBackoff(Checks&);
    void borrowedInput(Checks&);
}

} // namespace velmot
