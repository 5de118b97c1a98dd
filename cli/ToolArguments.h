#pragma once

#include <string>

namespace ozmCli {

// The command line of one of the programs, read one argument at a time, and the messages a
// reading ends with. Each program keeps its own options, their order and their wording; this
// is what all of them do alike.
class ToolArguments
{
public:
    // The exit code of a usage error.
    static constexpr int UsageError = 2;

    // `program` starts each message; `usage` is the text shown with it and for -h.
    ToolArguments(int argc, const char* const* argv, std::string program, std::string usage);

    bool atEnd() const { return _next >= _argc; }
    // The next argument, which is then the current one.
    std::string next();
    // Whether an argument follows the current one, to be its value.
    bool hasValue() const { return !atEnd(); }
    // The argument after the current one, taken as its value.
    std::string value() { return next(); }

    // "PROGRAM: why" and the usage on the error stream; returns UsageError.
    int usageError(const std::string& why) const;
    // The usage alone on the error stream; returns UsageError.
    int usage() const;
    // The usage on the output stream, as asked for: returns 0.
    int help() const;

    static bool isHelp(const std::string& arg) { return arg == "-h" || arg == "--help"; }
    // The whole of `text` as a decimal integer or a floating-point number: nothing may follow
    // it. `value` is left alone when the text is not one.
    static bool toWhole(const std::string& text, long& value);
    static bool toReal(const std::string& text, double& value);
    // "WxH": two integers and nothing after them.
    static bool toSize(const std::string& text, int& width, int& height);

private:
    int _argc;
    const char* const* _argv;
    int _next = 1;
    std::string _program;
    std::string _usage;
};

} // namespace ozmCli
