#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace velmot::platform::posix {

// Work for the desktop (its bus, its notification service, a banner tool), in order on a thread of
// its own: none of it may hold its caller. Each task is handed a stop token, asked to stop at quit,
// and waits on the desktop only through `pause`, so a stop ends it at once. Any thread.
class DesktopQueue {
public:
    using Task = std::function<void(std::stop_token)>;

    // `label` starts the line that tells what was left undone at quit.
    DesktopQueue(std::string label, std::chrono::milliseconds grace);
    // What is queued gets `grace` to finish; what is then still running is stopped, what has not
    // started is dropped, and one line tells how many went undone.
    ~DesktopQueue();
    DesktopQueue(const DesktopQueue&) = delete;
    DesktopQueue& operator=(const DesktopQueue&) = delete;

    void post(Task task);

    // Waits `length`, or less when a stop is asked for; false on a stop.
    static bool pause(std::stop_token stop, std::chrono::milliseconds length);

private:
    void loop(std::stop_token stop);

    std::string label_;
    std::chrono::milliseconds grace_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Task> tasks_;
    bool busy_ = false;
    bool closing_ = false;
    // Started by the first task: most processes show nothing on the desktop. Last: it goes first.
    std::jthread thread_;
};

} // namespace velmot::platform::posix
