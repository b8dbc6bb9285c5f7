#include "velmot/ui/platform/QtNotificationService.hpp"

#include <QAtomicInteger>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

namespace velmot::platform {

std::optional<bool> notificationServiceDrawsBodyMarkup(std::chrono::milliseconds patience)
{
    // A connection of its own each time, to the bus named now: the shared session connection
    // would keep the first bus the process ever met.
    static QAtomicInteger<int> asked;
    const QString name = QStringLiteral("velmot-notification-service-%1").arg(asked.fetchAndAddRelaxed(1));
    std::optional<bool> answer;
    {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        QDBusConnection bus = address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                                : QDBusConnection::connectToBus(QString::fromUtf8(address), name);
        if (bus.isConnected()) {
            auto question = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
                QStringLiteral("GetCapabilities"));
            const QDBusMessage reply = bus.call(question, QDBus::Block, static_cast<int>(patience.count()));
            if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
                && reply.arguments().front().canConvert<QStringList>())
                answer = reply.arguments().front().toStringList().contains(QStringLiteral("body-markup"));
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return answer;
}

} // namespace velmot::platform
