/*
 * Walks a header held in memory line by line, and converts its words to numbers. The walk's state
 * is a position and a line count, which advance only when a line is delivered. The conversions
 * write their result only on success, so a caller's default survives bad input.
 */
#include "readers/HeaderText.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace ozmIO {

bool HeaderText::nextLine(std::string& line, bool needEnd)
{
    if (_pos >= _size) return false;
    const void* nl = std::memchr(_text + _pos, '\n', _size - _pos);
    std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - _text) : _size;
    // Returns before anything has moved, so an unfinished last line can still be fetched by a call
    // without `needEnd`.
    if (!nl && needEnd) return false;
    line.assign(_text + _pos, end - _pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Steps over the newline, if there was one: for "a\r\nb" the first line is "a" and the
    // position becomes 3.
    _pos = nl ? end + 1 : end;
    ++_line;
    return true;
}

std::string HeaderText::trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    // The cast matters: isspace() is undefined for the negative values a plain char can hold.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string HeaderText::lower(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string> HeaderText::words(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

bool HeaderText::toUInt(const std::string& s, std::uint64_t& value)
{
    // strtoull would skip leading spaces and accept a minus sign, turning "-1" into
    // 18446744073709551615; asking for a digit first rules out both.
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') return false;
    value = v;
    return true;
}

bool HeaderText::toInt(const std::string& s, std::int64_t& value)
{
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // Anything left after the number fails, so "12a" is refused; a leading sign is accepted here.
    if (errno == ERANGE || *end != '\0' || end == s.c_str()) return false;
    value = v;
    return true;
}

bool HeaderText::toDouble(const std::string& s, double& value)
{
    if (s.empty()) return false;
    // Handled apart because stream extraction does not read "nan" as a number.
    if (lower(s) == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // The C locale whatever the program's: a header writes "1.5", never "1,5".
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    double v = 0.0;
    in >> v;
    if (in.fail() || !in.eof()) {
        // A number followed by nothing sets eof; one followed by junk does not.
        if (in.fail() || in.peek() != std::char_traits<char>::eof()) return false;
    }
    value = v;
    return true;
}

} // namespace ozmIO
