/*
 * Keeps passwords in the desktop's Secret Service through libsecret, under a service and an
 * account name. secretServiceKeychain first finds out whether such a service answers, within a
 * time limit and until its stop token fires, and returns null when none does. The service
 * reference won there passes to a SecretServiceKeychain, which makes blocking calls and turns
 * their errors into keychain statuses. Adding and updating both look the item up first, then share
 * one store step.
 */
#include "velmot/platform/posix/SecretService.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmot::platform {

namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
// Bounds one call to the bus daemon. The two name checks can thus take 4 seconds together, within
// the 5 of kProbePatience.
constexpr int kBusTimeoutMs = 2000;
// How long the whole question at start may take: a bus or a service that accepts and never answers
// must not hold the keychain's first user.
constexpr std::chrono::seconds kProbePatience { 5 };

// The schema must outlive the calls that use it, so it is built once and kept. The zeroed entries
// after the two attributes end the list, and with SECRET_SCHEMA_NONE the schema's name is part of
// what a search matches.
const SecretSchema* passwordSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s {};
        s.name = "com.velmot.Velmot.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return s;
    }();
    return &schema;
}

// Owns one GLib reference or allocation.
template <class T, void (*Free)(T*)> struct Owned {
    T* pointer = nullptr;
    Owned() = default;
    explicit Owned(T* p)
        : pointer(p)
    {
    }
    // Not copyable, since two owners would free the same pointer twice. Functions can still return
    // one because the returned temporary is built in place.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned()
    {
        if (pointer)
            Free(pointer);
    }
    T* get() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
};

// secret_value_unref takes an untyped pointer; this gives Owned a function of the type its
// parameter asks for.
void unrefValue(SecretValue* value) { secret_value_unref(value); }
using OwnedAttributes = Owned<GHashTable, g_hash_table_unref>;
using OwnedValue = Owned<SecretValue, unrefValue>;
using OwnedVariant = Owned<GVariant, g_variant_unref>;

// One error out of a libsecret call, freed when it goes.
struct CallError {
    GError* error = nullptr;
    CallError() = default;
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;
    ~CallError() { g_clear_error(&error); }
    // For one call only: GLib expects the error to be unset when a call begins.
    GError** out() { return &error; }
    explicit operator bool() const { return error != nullptr; }

    // A locked collection whose unlock no one could answer reads as the system's "interaction not
    // allowed"; anything else means the Secret Service could not be asked.
    KeychainStatus status() const
    {
        // Cancellation gives the same status as a locked collection, so code that cancels must ask
        // the cancellable itself to tell them apart.
        if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)
            || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return KeychainStatusCode::interactionNotAllowed;
        return KeychainStatusCode::notAvailable;
    }
};

OwnedAttributes attributesOf(std::string_view service, std::string_view account)
{
    // A string_view need not end with a zero byte, so both are copied. The table makes its own
    // copies, and these may go when the function returns.
    std::string s(service);
    std::string a(account);
    return OwnedAttributes(
        secret_attributes_build(passwordSchema(), "service", s.c_str(), "account", a.c_str(), nullptr));
}

class SecretServiceKeychain final : public Keychain {
public:
    // `cancellable`, when given, ends every call made through this keychain while it lives.
    explicit SecretServiceKeychain(SecretService* service, GCancellable* cancellable = nullptr)
        : service_(service)
        , cancellable_(cancellable)
    {
    }
    ~SecretServiceKeychain() override { g_object_unref(service_); }
    SecretServiceKeychain(const SecretServiceKeychain&) = delete;
    SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

    // With a null `data` this only tells whether the item exists, which is how the other methods
    // and the probe use it.
    KeychainStatus copyPassword(std::string_view service, std::string_view account, std::string* data) override
    {
        CallError error;
        auto attributes = attributesOf(service, account);
        OwnedValue value(
            secret_service_lookup_sync(service_, passwordSchema(), attributes.get(), cancellable_, error.out()));
        // The error is looked at first: a null value means "no such item" only when the call
        // itself succeeded.
        if (error)
            return error.status();
        if (!value)
            return KeychainStatusCode::itemNotFound;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // The bytes belong to `value`, so they are copied out before it is released. The explicit
        // length keeps zero bytes inside a password.
        if (data)
            data->assign(bytes, length);
        return KeychainStatusCode::success;
    }

    KeychainStatus updatePassword(
        std::string_view service, std::string_view account, std::string_view data, Accessible) override
    {
        // Storing creates an item that is missing, so without this lookup an update would add one.
        KeychainStatus present = copyPassword(service, account, nullptr);
        if (present != KeychainStatusCode::success)
            return present;
        return store(service, account, data);
    }

    KeychainStatus addPassword(
        std::string_view service, std::string_view account, std::string_view data, Accessible) override
    {
        KeychainStatus present = copyPassword(service, account, nullptr);
        // Storing replaces an item with the same attributes, so an existing one is refused here. A
        // lookup that failed for another reason is passed on, as it does not show that the item is
        // missing.
        if (present == KeychainStatusCode::success)
            return KeychainStatusCode::duplicateItem;
        if (present != KeychainStatusCode::itemNotFound)
            return present;
        return store(service, account, data);
    }

    KeychainStatus deletePassword(std::string_view service, std::string_view account) override
    {
        CallError error;
        auto attributes = attributesOf(service, account);
        gboolean removed
            = secret_service_clear_sync(service_, passwordSchema(), attributes.get(), nullptr, error.out());
        if (error)
            return error.status();
        // FALSE without an error means that nothing matched.
        return removed ? KeychainStatusCode::success : KeychainStatusCode::itemNotFound;
    }

    std::optional<std::string> messageFor(KeychainStatus status) const override { return keychainMessage(status); }
    KeychainStorage storage() const override { return KeychainStorage::secretService; }

private:
    KeychainStatus store(std::string_view service, std::string_view account, std::string_view data)
    {
        CallError error;
        auto attributes = attributesOf(service, account);
        // The label is for people looking through their keyring: service "Mail" and account "work"
        // give "Mail (work)". Lookups go by the attributes.
        std::string label = std::string(service) + " (" + std::string(account) + ")";
        OwnedValue value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
        secret_service_store_sync(service_, passwordSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
            label.c_str(), value.get(), nullptr, error.out());
        return error ? error.status() : KeychainStatusCode::success;
    }

    // One reference, taken over from the constructor's caller and dropped by the destructor.
    SecretService* service_;
    // Borrowed without a reference, so the caller must keep it alive while this keychain uses it.
    // Null in the keychain handed out to the program.
    GCancellable* cancellable_;
};

// The bus daemon's answer to one of its own methods, or nothing.
OwnedVariant askBus(
    GDBusConnection* bus, const char* method, GVariant* parameters, const char* replyType, GCancellable* cancellable)
{
    CallError error;
    // The call takes over the floating `parameters`. A reply of another type than `replyType`
    // counts as an error, so callers can unpack what they get without checking its type.
    return OwnedVariant(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
        cancellable, error.out()));
}

bool nameHasOwner(GDBusConnection* bus, const char* name, GCancellable* cancellable)
{
    auto reply = askBus(bus, "NameHasOwner", g_variant_new("(s)", name), "(b)", cancellable);
    // Stays FALSE when the bus gave no reply.
    gboolean owned = FALSE;
    if (reply)
        g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

bool isActivatable(GDBusConnection* bus, const char* name, GCancellable* cancellable)
{
    auto reply = askBus(bus, "ListActivatableNames", nullptr, "(as)", cancellable);
    if (!reply)
        return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    bool found = false;
    const gchar* each = nullptr;
    // "&s" lends each string out of the reply, so only the iterator needs freeing, and `reply`
    // must live until the loop is done.
    while (g_variant_iter_loop(names, "&s", &each))
        found = found || std::string_view(each) == name;
    g_variant_iter_free(names);
    return found;
}

// A Secret Service that owns its name on the session bus, or that the bus can start, and that
// answers a search; every call of the question ends at `cancellable`.
SecretService* answeringSecretService(GCancellable* cancellable)
{
    CallError busError;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, busError.out());
    if (!bus)
        return nullptr;
    // A service that is not running yet still counts when the bus could start it on demand.
    bool known = nameHasOwner(bus, kSecretsBusName, cancellable) || isActivatable(bus, kSecretsBusName, cancellable);
    g_object_unref(bus);
    if (!known)
        return nullptr;

    CallError error;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error.out());
    if (!service)
        return nullptr;
    // The probe's destructor drops a reference, so it gets one of its own and `service` stays
    // valid for the caller.
    SecretServiceKeychain probe(g_object_ref(service), cancellable);
    // The item need not exist: "not found" is an answer, and so is a locked collection.
    KeychainStatus status = probe.copyPassword("com.velmot.Velmot.probe", "none", nullptr);
    // A search given up reads as a locked collection: it answered nothing.
    if (status == KeychainStatusCode::notAvailable || g_cancellable_is_cancelled(cancellable)) {
        g_object_unref(service);
        return nullptr;
    }
    return service;
}

// The question, given up after its patience or at `stop`.
SecretService* answeringSecretService(std::stop_token stop)
{
    GCancellable* cancellable = g_cancellable_new();
    SecretService* service = nullptr;
    {
        // If the stop was requested already, the callback runs here at once and the question
        // begins cancelled.
        std::stop_callback onStop(stop, [cancellable] { g_cancellable_cancel(cancellable); });
        // The block's end tears down in reverse: this thread is told to stop and joined, then the
        // callback is removed. Only after that is the cancellable released, so neither can touch
        // it too late.
        std::jthread patience([cancellable](std::stop_token answered) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock guard(mutex);
            // The predicate is always false, so the wait ends by timeout or by the stop request
            // from the thread's destructor. Only the timeout may cancel, hence the second test.
            if (!never.wait_for(guard, answered, kProbePatience, [] { return false; }) && !answered.stop_requested())
                g_cancellable_cancel(cancellable);
        });
        service = answeringSecretService(cancellable);
    }
    g_object_unref(cancellable);
    return service;
}

} // namespace

std::unique_ptr<Keychain> secretServiceKeychain(std::stop_token stop)
{
    // The keychain takes over the reference, so nothing is released here.
    if (SecretService* service = answeringSecretService(stop))
        return std::make_unique<SecretServiceKeychain>(service);
    return nullptr;
}

} // namespace velmot::platform
