#pragma once

#include <QtGlobal>

namespace velmot::platform {

// For its lifetime, Qt's own notes (debug, info and warning messages: a missing runtime folder, a
// platform plugin's limits) are dropped; critical and fatal messages still reach standard error.
// Standard error is then the program's log and output alone. Main thread, around the Qt
// application's life.
class QtNotesDropped {
public:
    QtNotesDropped();
    ~QtNotesDropped();
    QtNotesDropped(const QtNotesDropped&) = delete;
    QtNotesDropped& operator=(const QtNotesDropped&) = delete;

private:
    QtMessageHandler previous_;
};

} // namespace velmot::platform
