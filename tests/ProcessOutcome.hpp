#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace velmot::test {

// What a shell command line printed on standard output and the status it exited with (−1 when
// it did not exit normally).
struct ProcessOutcome {
    int status;
    std::string out;
};

inline ProcessOutcome runShell(const std::string& command)
{
    ProcessOutcome outcome { -1, {} };
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return outcome;
    std::array<char, 256> buffer {};
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        outcome.out.append(buffer.data(), n);
    int status = ::pclose(pipe);
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    return outcome;
}

} // namespace velmot::test
