#pragma once

#include <string>

namespace ozmGUI {

// Changes one top-level key of a configuration file in place: the line that sets it is
// replaced, or a line is added at the end when none does; the rest of the file (comments
// included) stays as it is. The file is replaced whole or not at all.
class ConfigKeyWriter
{
public:
    // False, with the reason in `error`, when the file cannot be read, would not parse
    // afterwards, or cannot be written.
    static bool setFloat(const std::string& path, const std::string& key, double value, std::string& error);
    // `text` with `key` set to the TOML value `value`.
    static std::string withKey(const std::string& text, const std::string& key, const std::string& value);
};

} // namespace ozmGUI
