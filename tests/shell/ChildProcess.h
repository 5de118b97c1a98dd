#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace velktest {

// A program started for a test, with its own environment changes, working folder and
// standard error in a file; killed with the object if it is still running.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // `env`: variables to set (an empty value unsets it). False when the program cannot start.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env, const std::string& workingDir,
               const std::string& stderrFile);
    pid_t pid() const { return _pid; }
    bool running();
    // True when the program ended within the time; `exitCode` is its code, or -signal.
    bool waitForExit(double seconds, int& exitCode);
    void kill();

    // Runs a shell command and returns what it printed on standard output.
    static std::string output(const std::string& command);

private:
    pid_t _pid = -1;
    bool _exited = false;
    int _exitCode = 0;
};

} // namespace velktest
