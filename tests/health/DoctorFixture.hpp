#pragma once

#include "velmot/health/DoctorReport.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmot::test {

// A simulated machine for the doctor: its checks and report here, its command in the app's tests.
class DoctorTest : public ::testing::Test {
protected:
    DoctorSystem system()
    {
        return { env.platform(), [this](platform::Seconds d) { env.advance(d); } };
    }
    std::vector<std::string> names(const std::vector<Check>& checks)
    {
        std::vector<std::string> out;
        for (const auto& c : checks)
            out.push_back(c.name);
        return out;
    }
    Hotkey rightOption() { return *Hotkey::named("right-option"); }

    // This process started from Terminal through a shell.
    void fromTerminal()
    {
        auto& process = env.process();
        process.addProcess(process.pid(), { 200, "/usr/local/bin/velmot" });
        process.addProcess(200, { 100, "/bin/zsh" });
        process.addProcess(100, { 1, "/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal" });
    }
    void setMic(platform::MicAuth state) { env.permissions().setMicrophone(state); }

    platform::sim::SimEnvironment env;
};

} // namespace velmot::test
