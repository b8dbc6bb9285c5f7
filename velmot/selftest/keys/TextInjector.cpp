/*
 * Checks which characters of a text may reach the keyboard: control and direction characters are
 * dropped, while line breaks become spaces or plain newlines depending on the flag passed to
 * TextInjector::typeable.
 */
#include "velmot/input/TextInjector.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

void SelfTest::textInjector(Checks& checks)
{
    // The flag is false for dictation, so line breaks are flattened to spaces.
    auto typeable = [](std::string_view text) { return TextInjector::typeable(text, false); };
    checks.heading("TextInjector");
    checks.expect(typeable("Hello, world."), "Hello, world.", "plain dictation is untouched");
    checks.expect(typeable("echo hello\r"), "echo hello ", "a carriage return becomes a space");
    checks.expect(typeable("one\ntwo\ttwo"), "one two two", "newline and tab become spaces");
    // Only the control byte goes, so "[2J" stays as ordinary text. The literal is split because
    // "\x03c" would be read as a single hex escape.
    checks.expect(typeable("a\x1b[2Jb\x03" "c\x7f" "d"), "a[2Jbcd", "escape, Ctrl-C and DEL are dropped");
    checks.expect(typeable("a\u0085b\u2028c\u2029d"), "a b c d", "NEL and Unicode line breaks become spaces");
    checks.expect(typeable("x\u202Ey\u2066z\uFEFF"), "xyz", "bidi overrides and BOM are dropped");
    // The joiner makes one emoji out of two, so dropping it would change what is shown.
    const std::string joined = "\U0001F469\u200D\U0001F4BB ab\u200C" "c";
    checks.expect(typeable(joined), joined, "ZWJ and ZWNJ survive");
    checks.expect(typeable("Grüße, 東京"), "Grüße, 東京", "non-ASCII text survives");

    checks.heading("TextInjector.typeable — a rewrite's line breaks");
    checks.expect(TextInjector::typeable("Hi Tom,\n\nThanks.\r\nBest,\u2028[Name]\u2029PS\rx\u0085y", true),
        "Hi Tom,\n\nThanks.\nBest,\n[Name]\nPS\nx\ny", "every kind of line break stays, as one \\n each");
    checks.expect(TextInjector::typeable("a\tb\x1b[2Jc\x03" "d\u202E" "e", true), "a b[2Jcde",
        "a tab is still a space, and the rest still dropped");
    // Each character is replaced on its own, so "\r\n" gives two spaces here but a single newline
    // above.
    checks.expect(TextInjector::typeable("Hi Tom,\n\nThanks.\r\nBest,", false), "Hi Tom,  Thanks.  Best,",
        "without it, as dictation always was");
}

} // namespace velmot
