#pragma once

#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/platform/QtNotes.hpp"

#include <QApplication>

#include <optional>

namespace velmot {

// What the snapshot commands draw on: a Qt application when none exists yet, Qt's own notes kept
// off standard error, and the simulated machine on virtual time, so a run of timed ticks takes
// no real time. HOME stays the caller's: the settings read are its own and the snapshots land in
// its caches.
class SnapshotStage {
public:
    SnapshotStage();
    SnapshotStage(const SnapshotStage&) = delete;
    SnapshotStage& operator=(const SnapshotStage&) = delete;

    platform::sim::SimEnvironment& env() { return env_; }
    ui::ViewEnvironment& environment() { return environment_; }
    // Moves virtual time on until `done` is set.
    void runUntil(const bool& done);
    // The same in step with `pace`: virtual time never runs ahead of it, so on a display the run
    // plays at the speed a person sees (with the real clock) or at a test's (with its own).
    void runUntil(const bool& done, const platform::Clock& pace);

private:
    // The process's application, made here only when there is none.
    struct Application {
        Application();
        std::optional<QApplication> made;
    };

    platform::QtNotesDropped quiet_;
    Application app_;
    platform::sim::SimEnvironment env_;
    platform::QtEventPump pump_;
    ui::ViewEnvironment environment_;
};

} // namespace velmot
