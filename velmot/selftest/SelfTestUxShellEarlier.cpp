#include "velmot/selftest/SelfTestUxShellLater.hpp"

namespace velmot::uxshell {

std::vector<std::function<void(Checks&)>> earlierRounds()
{
    // One entry per check, in this order, as the first rounds land:
    // alertPolicy, secureInputVerdict, modelRetryBackoff, messageSlot, problemOrder, appWording,
    // stopPhraseSetting, hotkeyFit, privacyLine, lastTakeRow, vocabularyAddition, onboardingCopy,
    // reviewFixes, roundThree.
    return {};
}

} // namespace velmot::uxshell
