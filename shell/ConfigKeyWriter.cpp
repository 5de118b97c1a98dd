#include "shell/ConfigKeyWriter.h"

#include "ozmUtil/SafeFileWriter.h"

#include <toml++/toml.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace ozmGUI {

namespace {

// Whether `line` assigns `key` (spaces around it allowed).
bool setsKey(const std::string& line, const std::string& key)
{
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) return false;
    const std::size_t after = line.find_first_not_of(" \t", start + key.size());
    return after != std::string::npos && line[after] == '=';
}

} // namespace

std::string ConfigKeyWriter::withKey(const std::string& text, const std::string& key,
                                     const std::string& value)
{
    const std::string assignment = key + " = " + value;
    std::string out;
    bool replaced = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!replaced && setsKey(line, key)) {
            line = assignment;
            replaced = true;
        }
        out += line + "\n";
    }
    if (!replaced) out += assignment + "\n";
    return out;
}

bool ConfigKeyWriter::setFloat(const std::string& path, const std::string& key, double value,
                               std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream formatted;
    formatted << toml::value<double>(value);
    const std::string changed = withKey(text, key, formatted.str());
    try {
        const toml::table table = toml::parse(changed, path);
        if (table[key].value<double>() != value) {
            error = "cannot set " + key + " in " + path;
            return false;
        }
    } catch (const toml::parse_error& err) {
        error = "cannot set " + key + " in " + path + ": " + std::string(err.description());
        return false;
    }
    return ozmUtil::SafeFileWriter::writeFile(path, changed.data(), changed.size(), error);
}

} // namespace ozmGUI
