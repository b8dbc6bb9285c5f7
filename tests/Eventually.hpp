#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace velmot::test {

// Waits in real time, at most `patience`, for `happened` to hold: an event another process or a
// real-time thread causes, which no simulated clock can bring on.
inline bool eventually(const std::function<bool()>& happened, std::chrono::seconds patience = std::chrono::seconds(60))
{
    for (auto deadline = std::chrono::steady_clock::now() + patience;; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        if (happened())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

} // namespace velmot::test
