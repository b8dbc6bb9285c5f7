#include "velmot/selftest/QtForLayout.hpp"

#include <cstdio>

namespace velmot {

QtForLayout::QtForLayout()
{
    if (QApplication::instance())
        return;
    platform_.emplace("QT_QPA_PLATFORM", "offscreen");
    // Qt's own notes (a missing runtime folder) are no part of the report.
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    app_.emplace(argc_, argv_);
}

QtForLayout::~QtForLayout()
{
    if (!app_)
        return;
    app_.reset();
    qInstallMessageHandler(previous_);
}

} // namespace velmot
