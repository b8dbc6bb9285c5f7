#include "velmot/ui/platform/QtEventPump.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace velmot::platform {

QtEventPump::QtEventPump(sim::ManualRunLoop& loop)
    : loop_(loop)
{
    loop_.setIdleHook([] { deliver(); });
}

QtEventPump::~QtEventPump() { loop_.setIdleHook(nullptr); }

void QtEventPump::deliver()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Outside Qt's own loop nothing else would delete what deleteLater handed over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace velmot::platform
