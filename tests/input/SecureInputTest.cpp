/*
 * Two tests run SecureInput and SelectedText on a simulated machine: state goes in through the
 * environment's own accessors and is read back through its platform interfaces. The first test
 * puts values under one key of the session dictionary and checks the pid and the name that come
 * out. The second changes what is focused in one app, or overrides single accessibility answers,
 * and checks which reading results. Later steps in a test build on the state that earlier ones
 * left, so their order matters.
 */
#include "velmot/input/SecureInput.hpp"
#include "velmot/input/SelectedText.hpp"

#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using platform::AXElement;
using platform::AXValue;
using platform::PropertyValue;
using platform::Range;
using platform::sim::SimApp;
using platform::sim::SimElement;
using platform::sim::SimEnvironment;
using platform::sim::SimSession;

TEST(SecureInputTest, theHolderByPidAndName)
{
    SimEnvironment env;
    auto& session = env.platform().session;
    auto& workspace = env.platform().workspace;
    EXPECT_EQ(SecureInput::holderPID(session), std::nullopt);
    EXPECT_EQ(SecureInput::holderName(session, workspace), std::nullopt);

    env.apps().add(SimApp(900, "com.example.vault", "Vault"));
    env.apps().add(SimApp(901, "com.example.nameless"));
    struct Case {
        const char* name;
        PropertyValue value;
        std::optional<platform::Pid> pid;
        std::optional<std::string> holder;
    };
    // The name falls back in steps: 900 has an app name, 901 only a bundle identifier, and 812 no
    // app at all, so its number is shown. The value must be a non-zero integer; the text "900" and
    // the real 900.0 are not converted.
    const Case cases[] = {
        { "a running app with a name", int64_t { 900 }, 900, "Vault" },
        { "a running app with only an identifier", int64_t { 901 }, 901, "com.example.nameless" },
        { "a pid with no app behind it", int64_t { 812 }, 812, "pid 812" },
        { "zero is nobody", int64_t { 0 }, std::nullopt, std::nullopt },
        { "not an integer", std::string("900"), std::nullopt, std::nullopt },
        { "a real number", 900.0, std::nullopt, std::nullopt },
        { "out of a pid's range", int64_t { 1 } << 40, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.session().setValue(std::string(platform::kSecureInputPidKey), c.value);
        EXPECT_EQ(SecureInput::holderPID(session), c.pid);
        EXPECT_EQ(SecureInput::holderName(session, workspace), c.holder);
    }

    env.session().setSecureInput(900);
    // The fault covers a single dictionary read. That read counts as no holder, and the next call
    // finds 900 again, so a failure is not remembered.
    env.session().faults().failNext(SimSession::Op::dictionary);
    EXPECT_EQ(SecureInput::holderPID(session), std::nullopt);
    EXPECT_EQ(SecureInput::holderPID(session), 900);
    // The session still names 900 after the app is gone, so the name drops back to the number.
    env.apps().terminate(900);
    EXPECT_EQ(SecureInput::holderName(session, workspace), "pid 900");
}

TEST(SelectedTextTest, readingTheFocusedElementsSelection)
{
    SimEnvironment env;
    constexpr platform::Pid kScribe = SimEnvironment::kScribePid;
    auto read = [&] { return SelectedText::read(env.platform().accessibility, kScribe); };

    SimElement field;
    field.text = u"add Quarvelin here";
    field.caret = 4;
    env.apps().focusElement(kScribe, field);
    EXPECT_EQ(read(), SelectedText::Reading(SelectedText::NothingSelected {}));

    // The selection starts at caret 4, after "add ", and runs 9 units, which is exactly
    // "Quarvelin".
    field.selectionLength = 9;
    env.apps().focusElement(kScribe, field);
    EXPECT_EQ(read(), SelectedText::Reading(SelectedText::Selected { "Quarvelin" }));
    // The app was asked to expose its tree, and every question waited at most 0.1 s.
    ASSERT_FALSE(env.accessibility().sets().empty());
    EXPECT_EQ(env.accessibility().sets().back(), (std::pair<AXElement, std::string> { { kScribe, 0 }, "AXManualAccessibility" }));
    for (const auto& call : env.accessibility().calls())
        EXPECT_EQ(call.timeout, SelectedText::kTimeout) << call.name;

    // A range where text is expected makes the reading Unreadable, not NothingSelected.
    env.accessibility().answer({ kScribe, SimElement::kNode }, "AXSelectedText", AXValue(Range { 0, 3 }));
    EXPECT_EQ(read(), SelectedText::Reading(SelectedText::Unreadable {}));
    env.accessibility().answer({ kScribe, 0 }, "AXFocusedUIElement", AXValue(std::string("not an element")));
    EXPECT_EQ(read(), SelectedText::Reading(SelectedText::Unreadable {}));
    // Without this the forced answers would still apply, and the last check would not show what a
    // missing focus does.
    env.accessibility().clearAnswers();

    env.apps().focusElement(kScribe, std::nullopt);
    EXPECT_EQ(read(), SelectedText::Reading(SelectedText::Unreadable {}));
}

} // namespace
} // namespace velmot
