#pragma once

namespace velmot {

class KeptLog;

// While one lives, the lines that logStamped and logLine write go to standard error even where a
// KeptLog would keep them: for a step inside a kept simulation whose line the person is meant to
// read as it happens. Made and ended on one thread, nested with KeptLogs in stack order.
class PassedLog {
public:
    PassedLog();
    ~PassedLog();
    PassedLog(const PassedLog&) = delete;
    PassedLog& operator=(const PassedLog&) = delete;

private:
    KeptLog* kept_;
};

} // namespace velmot
