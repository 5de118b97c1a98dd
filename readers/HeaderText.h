#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ozmIO {

// Small text helpers shared by the header parsers; they never read past `size`.
class HeaderText
{
public:
    HeaderText(const char* text, std::size_t size) : _text(text), _size(size) {}

    // The next line without its end of line (\n or \r\n); false at the end of the text or when
    // the last line has no end of line and `needEnd` is set. `end` is the offset after it.
    bool nextLine(std::string& line, bool needEnd);
    std::size_t offset() const { return _pos; }
    int lineNumber() const { return _line; }

    static std::string trim(const std::string& s);
    static std::string lower(const std::string& s);
    static std::vector<std::string> words(const std::string& s);
    // Whole-string decimal numbers; false for anything else (signs, junk, overflow).
    static bool toUInt(const std::string& s, std::uint64_t& value);
    static bool toInt(const std::string& s, std::int64_t& value);
    // A whole-string decimal floating-point number ("nan" included).
    static bool toDouble(const std::string& s, double& value);

private:
    const char* _text;
    std::size_t _size;
    std::size_t _pos = 0;
    int _line = 0;
};

} // namespace ozmIO
