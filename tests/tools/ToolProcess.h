#pragma once

#include <string>
#include <vector>

namespace velktest {

// Runs one of the build's programs (velk-sample, velk-convert) with arguments and collects its
// exit code and its output.
class ToolProcess
{
public:
    struct Result
    {
        int exitCode = -1;
        std::string output; // stdout and stderr together
    };

    // `tool` is a program name in the build root ($VELK_BINARY_DIR).
    static Result run(const std::string& tool, const std::vector<std::string>& args);
    // The same after `shellPrefix`, shell words that run the program (e.g. under prlimit).
    static Result run(const std::string& tool, const std::vector<std::string>& args,
                      const std::string& shellPrefix);
};

// A fresh directory removed again at the end of the test.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

} // namespace velktest
