/*
 * Forks and executes a program, then follows it by polling. running() is the one place that
 * collects a normal end: it stores the exit code and sets _exited, which waitForExit and kill then
 * rely on. The destructor goes through kill, so a child still running does not outlive its object.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velktest {

ChildProcess::~ChildProcess()
{
    kill();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         const std::string& workingDir, const std::string& stderrFile)
{
    if (access(program.c_str(), X_OK) != 0) return false;
    _exited = false;
    _pid = fork();
    if (_pid < 0) return false;
    if (_pid == 0) {
        // After the fork, so the changes stay in the child and the caller's environment is
        // untouched.
        for (const auto& kv : env) {
            if (kv.second.empty())
                unsetenv(kv.first.c_str());
            else
                setenv(kv.first.c_str(), kv.second.c_str(), 1);
        }
        // _exit skips the exit handlers and stdio buffers copied from the parent. start has
        // already returned true there, so a failure here or in execv shows only as exit code 127.
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(127);
        const int fd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDERR_FILENO);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return true;
}

bool ChildProcess::running()
{
    if (_pid <= 0 || _exited) return false;
    int status = 0;
    const pid_t r = waitpid(_pid, &status, WNOHANG);
    // WNOHANG gives 0 while the child lives.
    if (r == 0) return true;
    _exited = true;
    // exit(3) gives 3, death by SIGKILL gives -9.
    _exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
}

bool ChildProcess::waitForExit(double seconds, int& exitCode)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (running()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!_exited) return false;
    exitCode = _exitCode;
    return true;
}

void ChildProcess::kill()
{
    // False also before any start, so the initial _pid of -1, which would address every process,
    // is never signalled.
    if (running()) {
        ::kill(_pid, SIGKILL);
        int status = 0;
        // Blocks until the killed child is reaped, leaving no zombie.
        waitpid(_pid, &status, 0);
        _exited = true;
        _exitCode = -SIGKILL;
    }
}

std::string ChildProcess::output(const std::string& command)
{
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

} // namespace velktest
