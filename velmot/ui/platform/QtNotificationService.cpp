#include "velmot/ui/platform/QtNotificationService.hpp"

#include "velmot/platform/posix/DesktopBanners.hpp"
#include "velmot/platform/posix/DesktopQueue.hpp"
#include "velmot/platform/posix/SessionBus.hpp"
#include "velmot/ui/platform/NotificationSignals.hpp"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include <deque>
#include <map>
#include <mutex>

namespace velmot::platform {

namespace {

using posix::DesktopQueue;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// How often an outstanding call is looked at.
constexpr std::chrono::milliseconds kCallLook { 5 };

// A connection name of its own each time: the shared session connection would keep the first bus
// the process ever met, and Qt's would start one where none is named.
QString connectionName(const char* use)
{
    static QAtomicInteger<int> made;
    return QStringLiteral("velmot-%1-%2").arg(QLatin1String(use)).arg(made.fetchAndAddRelaxed(1));
}

QDBusMessage serviceCall(const QString& method, const QList<QVariant>& arguments = {})
{
    auto call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    call.setArguments(arguments);
    return call;
}

// The service's reply, waited for `patience` at most and not past a stop; nothing for an error,
// a time-out or a stop.
std::optional<QDBusMessage> reply(
    QDBusConnection& bus, const QDBusMessage& call, std::chrono::milliseconds patience, std::stop_token stop)
{
    QDBusPendingCall pending = bus.asyncCall(call, static_cast<int>(patience.count()));
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!pending.isFinished())
        if (std::chrono::steady_clock::now() >= deadline || !DesktopQueue::pause(stop, kCallLook))
            return std::nullopt;
    QDBusMessage answer = pending.reply();
    if (answer.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return answer;
}

std::optional<bool> drawsBodyMarkup(QDBusConnection& bus, std::chrono::milliseconds patience, std::stop_token stop)
{
    auto answer = reply(bus, serviceCall(QStringLiteral("GetCapabilities")), patience, stop);
    if (!answer || answer->arguments().size() != 1 || !answer->arguments().front().canConvert<QStringList>())
        return std::nullopt;
    return answer->arguments().front().toStringList().contains(QStringLiteral("body-markup"));
}

} // namespace

std::optional<bool> notificationServiceDrawsBodyMarkup(std::chrono::milliseconds patience, std::stop_token stop)
{
    const auto address = posix::SessionBus::address();
    if (!address || !posix::SessionBus::answers(*address, patience, stop))
        return std::nullopt;
    const QString name = connectionName("capabilities");
    std::optional<bool> answer;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(*address), name);
        if (bus.isConnected())
            answer = drawsBodyMarkup(bus, patience, stop);
    }
    QDBusConnection::disconnectFromBus(name);
    return answer;
}

struct DesktopNotificationService::Impl {
    Impl(Clicked clicked, std::chrono::milliseconds patience, std::chrono::milliseconds quitGrace)
        : clicked(std::move(clicked))
        , patience(patience)
        , queue(std::in_place, "desktop notifications", quitGrace)
    {
        receiver.onAction = [this](uint shown, const QString& action, const QString& sender) {
            std::optional<std::string> id;
            {
                std::lock_guard guard(mutex);
                id = idOf(shown, sender);
                if (!id) {
                    // Perhaps ours, clicked before this side has read the service's answer to
                    // its Notify: kept until that answer names it (the service never gives an
                    // id twice, so one of somebody else's is never matched).
                    early.push_back({ shown, action.toStdString(), sender });
                    if (early.size() > kEarlyKept)
                        early.pop_front();
                    return;
                }
            }
            if (this->clicked)
                this->clicked(*id, action.toStdString());
        };
        receiver.onClosed = [this](uint shown, const QString& sender) {
            std::lock_guard guard(mutex);
            if (sender != owner)
                return;
            if (auto found = ids.find(shown); found != ids.end()) {
                if (auto back = shownAs.find(found->second); back != shownAs.end() && back->second == shown)
                    shownAs.erase(back);
                ids.erase(found);
            }
        };
    }

    ~Impl()
    {
        // The queue first: nothing reaches the bus once it is gone.
        queue.reset();
        if (connected)
            QDBusConnection::disconnectFromBus(name);
    }

    // Under `mutex`: the request id of a notification the service that shows ours sent a signal for.
    std::optional<std::string> idOf(uint shown, const QString& sender)
    {
        if (sender != owner)
            return std::nullopt;
        auto found = ids.find(shown);
        if (found == ids.end())
            return std::nullopt;
        return found->second;
    }

    // Queue's thread. A bus that cannot be reached now is tried again at the next banner: the
    // session's bus may start after the program.
    bool connect(std::stop_token stop)
    {
        if (connected)
            return true;
        // Qt's connection waits for a bus that accepts and never answers without a bound.
        const auto address = posix::SessionBus::address();
        if (!address || !posix::SessionBus::answers(*address, patience, stop))
            return false;
        name = connectionName("notifications");
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(*address), name);
        if (!bus.isConnected()) {
            QDBusConnection::disconnectFromBus(name);
            return false;
        }
        // Any sender: the service's own name is checked as each signal comes, without asking the
        // bus who owns it.
        bus.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), &receiver,
            SLOT(actionInvoked(uint, QString, QDBusMessage)));
        bus.connect(QString(), kPath, kService, QStringLiteral("NotificationClosed"), &receiver,
            SLOT(notificationClosed(uint, uint, QDBusMessage)));
        connected = true;
        return true;
    }

    // Asked until the service answers; without an answer the body is escaped, as the banner
    // tool's road does.
    bool drawsMarkup(QDBusConnection& bus, std::stop_token stop)
    {
        if (!markup)
            markup = drawsBodyMarkup(bus, patience, stop);
        return markup.value_or(true);
    }

    void show(const Banner& banner, std::stop_token stop)
    {
        if (!connect(stop))
            return;
        QDBusConnection bus(name);
        const bool escaped = drawsMarkup(bus, stop);
        uint replaces = 0;
        {
            std::lock_guard guard(mutex);
            if (auto found = shownAs.find(banner.id); found != shownAs.end())
                replaces = found->second;
        }
        QStringList actions { QString::fromLatin1(kDefaultAction), QString() };
        for (const auto& [action, label] : banner.actions)
            actions << QString::fromStdString(action) << QString::fromStdString(label);
        const QString body = QString::fromStdString(posix::DesktopBanners::bodyAsWritten(banner.body, escaped));
        auto answer = reply(bus,
            serviceCall(QStringLiteral("Notify"),
                { QStringLiteral("Velmot"), QVariant::fromValue(replaces), QString(),
                    QString::fromStdString(banner.title), body, actions, QVariantMap(), -1 }),
            patience, stop);
        if (!answer || answer->arguments().size() != 1)
            return;
        const uint shown = answer->arguments().front().toUInt();
        std::vector<std::string> clicks;
        {
            std::lock_guard guard(mutex);
            owner = answer->service();
            if (replaces != 0 && replaces != shown)
                ids.erase(replaces);
            shownAs[banner.id] = shown;
            ids[shown] = banner.id;
            std::erase_if(early, [&](const Early& click) {
                if (click.shown != shown || click.sender != owner)
                    return false;
                clicks.push_back(click.action);
                return true;
            });
        }
        if (clicked)
            for (const auto& action : clicks)
                clicked(banner.id, action);
    }

    void close(const std::string& id, std::stop_token stop)
    {
        uint shown = 0;
        {
            std::lock_guard guard(mutex);
            auto found = shownAs.find(id);
            if (found == shownAs.end())
                return;
            shown = found->second;
            shownAs.erase(found);
        }
        if (!connect(stop))
            return;
        QDBusConnection bus(name);
        reply(bus, serviceCall(QStringLiteral("CloseNotification"), { QVariant::fromValue(shown) }), patience, stop);
    }

    Clicked clicked;
    std::chrono::milliseconds patience;
    // Lives on the thread that made the service (the Qt application's), where its signals arrive.
    NotificationSignals receiver;
    // Queue's thread only.
    QString name;
    bool connected = false;
    std::optional<bool> markup;
    std::mutex mutex;
    // Under `mutex`: the service that answered, and which notification shows which request.
    QString owner;
    std::map<std::string, uint> shownAs;
    std::map<uint, std::string> ids;
    struct Early {
        uint shown;
        std::string action;
        QString sender;
    };
    static constexpr std::size_t kEarlyKept = 8;
    std::deque<Early> early;
    std::optional<DesktopQueue> queue;
};

DesktopNotificationService::DesktopNotificationService(
    Clicked clicked, std::chrono::milliseconds patience, std::chrono::milliseconds quitGrace)
    : impl_(std::make_unique<Impl>(std::move(clicked), patience, quitGrace))
{
}

DesktopNotificationService::~DesktopNotificationService() = default;

void DesktopNotificationService::show(Banner banner)
{
    impl_->queue->post([impl = impl_.get(), banner = std::move(banner)](std::stop_token stop) { impl->show(banner, stop); });
}

void DesktopNotificationService::close(const std::string& id)
{
    impl_->queue->post([impl = impl_.get(), id](std::stop_token stop) { impl->close(id, stop); });
}

} // namespace velmot::platform
