#pragma once

#include "velmot/platform/Environment.hpp"
#include "velmot/ui/platform/QtNotes.hpp"

#include <QApplication>

#include <filesystem>
#include <optional>

namespace velmot {

// A Qt application for the span of a check that lays out, renders or opens a widget: the
// process's own when it has one, else one made here on the offscreen platform, so a headless
// run needs no display and a run at a desktop shows nothing. Qt's own notes (a missing runtime
// folder) stay out of the report, and the runtime folder Qt makes in the temporary folder when
// the session names none goes with the application made here.
class QtForChecks {
public:
    QtForChecks();
    ~QtForChecks();
    QtForChecks(const QtForChecks&) = delete;
    QtForChecks& operator=(const QtForChecks&) = delete;

private:
    std::optional<std::filesystem::path> runtimeMade_; // Qt's fallback runtime folder, when not there before
    std::optional<platform::ScopedEnv> platform_;
    std::optional<platform::QtNotesDropped> quiet_;
    int argc_ = 1;
    char name_[7] = "velmot";
    char* argv_[2] = { name_, nullptr };
    std::optional<QApplication> app_; // goes first, before the notes are heard again
};

} // namespace velmot
