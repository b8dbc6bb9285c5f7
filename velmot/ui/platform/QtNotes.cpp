/*
 * Installs a process-wide Qt message handler on construction and puts back the one it displaced on
 * destruction, so nested instances must end in reverse order.
 */
#include "velmot/ui/platform/QtNotes.hpp"

#include <QString>

#include <cstdio>

namespace velmot::platform {

QtNotesDropped::QtNotesDropped()
    : previous_(qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }))
{
}

QtNotesDropped::~QtNotesDropped() { qInstallMessageHandler(previous_); }

} // namespace velmot::platform
