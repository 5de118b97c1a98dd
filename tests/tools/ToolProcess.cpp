/*
 * Runs a program through the shell and returns its exit code and text. The longer run() does the
 * work: it quotes the program and its arguments, sends both output streams to a file in a scratch
 * TempDir and reads it back once the command has ended. The scratch folder goes away when run()
 * returns, so the text is copied into the result first.
 */
#include "ToolProcess.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velktest {

namespace {

std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped one and reopens it: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

ToolProcess::Result ToolProcess::run(const std::string& tool, const std::vector<std::string>& args)
{
    return run(tool, args, "");
}

ToolProcess::Result ToolProcess::run(const std::string& tool, const std::vector<std::string>& args,
                                     const std::string& shellPrefix)
{
    const char* bin = std::getenv("VELK_BINARY_DIR");
    const std::string program = (fs::path(bin ? bin : ".") / tool).string();
    TempDir scratch;
    const std::string log = scratch / "output.txt";
    std::string command = shellPrefix + quote(program);
    for (const std::string& a : args)
        command += " " + quote(a);
    // Stdin is empty, so a tool that reads it sees the end at once. 2>&1 must come after the file
    // redirection, or stderr would miss the file.
    command += " </dev/null >" + quote(log) + " 2>&1";

    Result result;
    const int status = std::system(command.c_str());
    // -1 means that system() failed or that the process it waited for did not exit normally.
    result.exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "velk-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so `pattern` holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    _path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    fs::remove_all(_path, ec);
}

} // namespace velktest
