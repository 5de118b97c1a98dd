#include "cli/ToolArguments.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

namespace ozmCli {

ToolArguments::ToolArguments(int argc, const char* const* argv, std::string program, std::string usage)
    : _argc(argc), _argv(argv), _program(std::move(program)), _usage(std::move(usage))
{
}

std::string ToolArguments::next()
{
    return atEnd() ? std::string() : std::string(_argv[_next++]);
}

int ToolArguments::usageError(const std::string& why) const
{
    std::cerr << _program << ": " << why << "\n" << _usage;
    return UsageError;
}

int ToolArguments::usage() const
{
    std::cerr << _usage;
    return UsageError;
}

int ToolArguments::help() const
{
    std::cout << _usage;
    return 0;
}

bool ToolArguments::toWhole(const std::string& text, long& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0') return false;
    value = v;
    return true;
}

bool ToolArguments::toReal(const std::string& text, double& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0') return false;
    value = v;
    return true;
}

bool ToolArguments::toSize(const std::string& text, int& width, int& height)
{
    int w = 0, h = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &rest) != 2) return false;
    width = w;
    height = h;
    return true;
}

} // namespace ozmCli
