/*
 * Checks the keychain contract through the status codes that calls return and the data they leave
 * behind. One shared routine takes any Keychain by reference and runs against both the simulated
 * keychain and the one makeSystemKeychain returns, so the two are held to the same behaviour. The
 * remaining tests use the simulated keychain's extra controls to lock it, to plan a failure and to
 * look at its stored items. The routine needs a keychain without an entry for "svc" and "acct",
 * and it deletes the one it adds.
 */
#include "velmot/platform/Keychain.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/posix/SystemKeychain.hpp"
#include "velmot/platform/sim/SimKeychain.hpp"

#include <gtest/gtest.h>

namespace velmot::platform {
namespace {

namespace Status = KeychainStatusCode;
using sim::SimKeychain;

constexpr Accessible kAfterUnlock = Accessible::afterFirstUnlock;

// What every keychain of the program does with passwords, whatever keeps them.
void storesReadsReplacesAndDeletes(Keychain& keychain)
{
    // A sentinel value: a failed copy must leave the caller's string as it was, not clear it.
    std::string data = "untouched";
    EXPECT_EQ(keychain.copyPassword("svc", "acct", &data), Status::itemNotFound);
    EXPECT_EQ(data, "untouched");
    EXPECT_EQ(keychain.updatePassword("svc", "acct", "one", kAfterUnlock), Status::itemNotFound);

    EXPECT_EQ(keychain.addPassword("svc", "acct", "one", kAfterUnlock), Status::success);
    // A refused add must not overwrite, so the next copy still reads "one" and not "two".
    EXPECT_EQ(keychain.addPassword("svc", "acct", "two", kAfterUnlock), Status::duplicateItem);
    EXPECT_EQ(keychain.copyPassword("svc", "acct", &data), Status::success);
    EXPECT_EQ(data, "one");

    // The explicit length 3 keeps the NUL byte inside the password; built from the bare literal,
    // the view would end at "t" and the test would miss truncation.
    EXPECT_EQ(keychain.updatePassword("svc", "acct", std::string_view("t\0o", 3), kAfterUnlock), Status::success);
    EXPECT_EQ(keychain.copyPassword("svc", "acct", &data), Status::success);
    EXPECT_EQ(data, std::string("t\0o", 3));

    // Another account or service is another item.
    EXPECT_EQ(keychain.copyPassword("svc", "other", &data), Status::itemNotFound);
    EXPECT_EQ(keychain.copyPassword("other", "acct", &data), Status::itemNotFound);

    EXPECT_EQ(keychain.deletePassword("svc", "acct"), Status::success);
    EXPECT_EQ(keychain.deletePassword("svc", "acct"), Status::itemNotFound);
    EXPECT_EQ(keychain.copyPassword("svc", "acct", &data), Status::itemNotFound);
}

TEST(KeychainTest, memoryKeychainStoresReadsReplacesAndDeletes)
{
    SimKeychain keychain;
    storesReadsReplacesAndDeletes(keychain);
    // The shared routine deleted its item, so this add succeeds and the list below holds exactly
    // one entry.
    keychain.addPassword("svc", "acct", "kept", kAfterUnlock);
    EXPECT_EQ(keychain.items(), (std::vector<SimKeychain::Item> { { "svc", "acct", "kept", kAfterUnlock } }));
}

TEST(KeychainTest, aLockedKeychainAllowsNothing)
{
    SimKeychain keychain;
    keychain.addPassword("svc", "acct", "one", kAfterUnlock);
    keychain.lock();
    std::string data;
    EXPECT_EQ(keychain.copyPassword("svc", "acct", &data), Status::interactionNotAllowed);
    EXPECT_EQ(keychain.updatePassword("svc", "acct", "two", kAfterUnlock), Status::interactionNotAllowed);
    EXPECT_EQ(keychain.addPassword("svc", "new", "two", kAfterUnlock), Status::interactionNotAllowed);
    EXPECT_EQ(keychain.deletePassword("svc", "acct"), Status::interactionNotAllowed);
    keychain.lock(false);
    // Reading "one" after unlocking shows that the refused update and delete changed nothing.
    EXPECT_EQ(keychain.copyPassword("svc", "acct", &data), Status::success);
    EXPECT_EQ(data, "one");
}

TEST(KeychainTest, plannedFailures)
{
    SimKeychain keychain;
    keychain.faults().failNext(SimKeychain::Op::add, -4711);
    EXPECT_EQ(keychain.addPassword("svc", "acct", "one", kAfterUnlock), -4711);
    EXPECT_TRUE(keychain.items().empty());
    // The planned failure is used up by one call and stored nothing, so the same add now gives
    // success, not duplicateItem.
    EXPECT_EQ(keychain.addPassword("svc", "acct", "one", kAfterUnlock), Status::success);
}

TEST(KeychainTest, aSentencePerStatus)
{
    SimKeychain keychain;
    for (KeychainStatus status : { Status::success, Status::notAvailable, Status::duplicateItem, Status::itemNotFound,
             Status::interactionNotAllowed }) {
        auto message = keychain.messageFor(status);
        // ASSERT leaves the test here when there is no message, before the next line dereferences
        // it.
        ASSERT_TRUE(message) << status;
        EXPECT_TRUE(message->ends_with(".")) << *message;
    }
    EXPECT_EQ(keychain.messageFor(Status::interactionNotAllowed),
        "The keychain is locked, and it could not ask you to unlock it.");
    EXPECT_FALSE(keychain.messageFor(-4711));
}

// CI has no session bus, and a bus that is named but not there counts as none: passwords stay
// in this process and the keychain says so.
TEST(KeychainTest, withoutASecretServicePasswordsAreKeptInMemoryOnly)
{
    const std::optional<std::string> buses[] = { std::nullopt, "unix:path=/nonexistent/velmot-bus" };
    for (const auto& bus : buses) {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus);
        // D-Bus clients may fall back to a socket named bus in this directory, so the address
        // variable alone does not rule out a session bus.
        ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        auto keychain = makeSystemKeychain();
        EXPECT_EQ(keychain->storage(), KeychainStorage::memoryOnly);
        storesReadsReplacesAndDeletes(*keychain);
    }
    // The simulated keychain reports secretService although it is in memory, so storage() tells it
    // apart from the fallback above.
    EXPECT_EQ(SimKeychain().storage(), KeychainStorage::secretService);
}

} // namespace
} // namespace velmot::platform
