#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>

namespace velmot::platform {

// Receives the notification service's signals on the thread this object lives on.
class NotificationSignals final : public QObject {
    Q_OBJECT
public:
    // (notification id, action key, the sender's unique name)
    std::function<void(uint, const QString&, const QString&)> onAction;
    // (notification id, the sender's unique name)
    std::function<void(uint, const QString&)> onClosed;

public Q_SLOTS:
    void actionInvoked(uint id, const QString& action, const QDBusMessage& message)
    {
        if (onAction)
            onAction(id, action, message.service());
    }
    void notificationClosed(uint id, uint, const QDBusMessage& message)
    {
        if (onClosed)
            onClosed(id, message.service());
    }
};

} // namespace velmot::platform
