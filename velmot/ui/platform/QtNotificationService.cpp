#include "velmot/ui/platform/QtNotificationService.hpp"

#include <QAtomicInteger>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmot::platform {

namespace {

// A path as a D-Bus address writes it: bytes outside its plain set as %XX.
QString addressValue(const QByteArray& path)
{
    QString value;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
            || std::string_view("-_/.\\*").find(c) != std::string_view::npos)
            value += QLatin1Char(c);
        else
            value += QLatin1Char('%') + QString::number(byte, 16).rightJustified(2, QLatin1Char('0'));
    }
    return value;
}

// The session bus the desktop session names: DBUS_SESSION_BUS_ADDRESS, else the per-user bus in
// XDG_RUNTIME_DIR. Never libdbus's fallback, which forks dbus-launch out of this threaded process
// (a child that can hang before its exec) and, where that is installed, leaves a bus of the
// agent's own running.
std::optional<QString> sessionBusAddress()
{
    if (const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS"); !address.isEmpty())
        return QString::fromUtf8(address);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return std::nullopt;
    const QByteArray socket = runtime + "/bus";
    std::error_code error;
    if (!std::filesystem::is_socket(std::filesystem::path(socket.toStdString()), error))
        return std::nullopt;
    return QStringLiteral("unix:path=") + addressValue(socket);
}

} // namespace

std::optional<bool> notificationServiceDrawsBodyMarkup(std::chrono::milliseconds patience)
{
    const auto address = sessionBusAddress();
    if (!address)
        return std::nullopt;
    // A connection of its own each time, to the bus named now: the shared session connection
    // would keep the first bus the process ever met.
    static QAtomicInteger<int> asked;
    const QString name = QStringLiteral("velmot-notification-service-%1").arg(asked.fetchAndAddRelaxed(1));
    std::optional<bool> answer;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(*address, name);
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
