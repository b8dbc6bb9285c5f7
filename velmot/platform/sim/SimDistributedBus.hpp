#pragma once

#include "velmot/platform/NotificationCenter.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velmot::platform::sim {

// Carries a distributed centre's posts between the user's processes: each process that observes
// binds a datagram socket <folder>/<pid>; a post is sent to every other socket there, and one
// whose process is gone is removed. Only the name crosses (the program's distributed posts carry
// nothing else). A post that nobody hears is lost. Received posts are read off the main thread
// and delivered on the main sequence.
class SimDistributedBus {
public:
    // `name`: this process's socket in `folder` (tests give two buses of one process their own).
    SimDistributedBus(NotificationCenter& centre, std::filesystem::path folder, std::string name = {});
    ~SimDistributedBus();
    SimDistributedBus(const SimDistributedBus&) = delete;
    SimDistributedBus& operator=(const SimDistributedBus&) = delete;

    // The longest name that crosses; a longer one stays in this process.
    static constexpr size_t kLongestName = 1024;
    // The name a received datagram carries; nothing for one that is empty, too long or not UTF-8.
    static std::optional<std::string> decode(std::string_view datagram);

private:
    void listen();
    void read();
    void send(const Notification& notification);

    NotificationCenter& centre_;
    std::filesystem::path folder_;
    std::string name_;
    std::once_flag bound_;
    std::filesystem::path own_;
    int socket_ = -1;
    int wake_ = -1;
    std::thread reader_;
};

} // namespace velmot::platform::sim
