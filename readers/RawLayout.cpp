#include "readers/RawLayout.h"

#include "readers/VolumeDecoder.h"
#include "readers/VolumeFile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace ozmIO {

namespace {

// The whole text as a whole number; nothing may follow it.
bool wholeNumber(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = v;
    return true;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    while (true) {
        const std::string::size_type at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

const std::pair<const char*, ScalarType> TypeNames[] = {
    {"int8", ScalarType::Int8},       {"uint8", ScalarType::UInt8},     {"int16", ScalarType::Int16},
    {"uint16", ScalarType::UInt16},   {"int32", ScalarType::Int32},     {"uint32", ScalarType::UInt32},
    {"float32", ScalarType::Float32}, {"float64", ScalarType::Float64},
};

} // namespace

bool RawLayout::parse(const std::string& text, std::string& error)
{
    const std::vector<std::string> parts = split(text, ':');
    const std::string expected =
        "a raw layout is WxHxD:TYPE[:little|big] (512x512x256:float32:little), not \"" + text + "\"";
    if (parts.size() < 2 || parts.size() > 3) {
        error = expected;
        return false;
    }
    const std::vector<std::string> sizes = split(parts[0], 'x');
    VolumeHeader header;
    header.byteSkip = _header.byteSkip;
    header.spacing = _header.spacing;
    header.hasSpacing = _header.hasSpacing;
    if (sizes.size() != 3) {
        error = expected;
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!wholeNumber(sizes[i], header.dims[i]) || header.dims[i] == 0) {
            error =
                "the raw layout's size \"" + parts[0] + "\" must be three whole numbers of at least 1, WxHxD";
            return false;
        }
    }
    for (const auto& name : TypeNames) {
        if (parts[1] == name.first) header.type = name.second;
    }
    if (header.type == ScalarType::Unknown) {
        std::string names;
        for (const auto& name : TypeNames)
            names += (names.empty() ? "" : ", ") + std::string(name.first);
        error = "the raw layout's type \"" + parts[1] + "\" is none of " + names;
        return false;
    }
    if (parts.size() == 3) {
        if (parts[2] != "little" && parts[2] != "big") {
            error = "the raw layout's byte order \"" + parts[2] + "\" is neither little nor big";
            return false;
        }
        header.bigEndian = parts[2] == "big";
    }
    // The size a float copy of it would take is checked with the conversion; here only that
    // the numbers multiply without overflow.
    std::uint64_t bytes = 0;
    if (!imageBytes(header.dims[0], header.dims[1], header.dims[2], scalarSize(header.type), bytes, error)) {
        error = "the raw layout " + parts[0] + ": " + error;
        return false;
    }
    _header = header;
    return true;
}

bool RawLayout::parseSpacing(const std::string& text, std::string& error)
{
    const std::vector<std::string> parts = split(text, ',');
    std::array<double, 3> spacing{{1.0, 1.0, 1.0}};
    bool good = parts.size() == 3;
    for (std::size_t i = 0; good && i < 3; ++i) {
        char* end = nullptr;
        errno = 0;
        spacing[i] = std::strtod(parts[i].c_str(), &end);
        good =
            !parts[i].empty() && *end == '\0' && errno == 0 && std::isfinite(spacing[i]) && spacing[i] > 0.0;
    }
    if (!good) {
        error = "the raw spacing must be three positive numbers X,Y,Z, not \"" + text + "\"";
        return false;
    }
    _header.spacing = spacing;
    _header.hasSpacing = true;
    return true;
}

bool RawLayout::parseSkip(const std::string& text, std::string& error)
{
    std::uint64_t skip = 0;
    if (!wholeNumber(text, skip) || skip > static_cast<std::uint64_t>(INT64_MAX)) {
        error = "the raw skip must be a whole number of bytes, not \"" + text + "\"";
        return false;
    }
    _header.byteSkip = static_cast<std::int64_t>(skip);
    return true;
}

std::uint64_t RawLayout::dataBytes() const
{
    return _header.dims[0] * _header.dims[1] * _header.dims[2] * scalarSize(_header.type);
}

std::string RawLayout::describe() const
{
    std::string type;
    for (const auto& name : TypeNames) {
        if (name.second == _header.type) type = name.first;
    }
    return std::to_string(_header.dims[0]) + "x" + std::to_string(_header.dims[1]) + "x" +
           std::to_string(_header.dims[2]) + " " + type + (_header.bigEndian ? " big" : " little") +
           " endian";
}

osg::ref_ptr<osg::Image> RawLayout::read(const std::string& path, std::uint64_t& trailing,
                                         std::string& error) const
{
    trailing = 0;
    if (!isSet()) {
        error = "no raw layout";
        return nullptr;
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t needed = dataBytes();
    if (size < skip() || size - skip() < needed) {
        std::ostringstream why;
        why << "the file holds " << size << " bytes, fewer than the " << needed << " of the raw layout "
            << describe() << (skip() > 0 ? " after a skip of " + std::to_string(skip()) : std::string());
        error = why.str();
        return nullptr;
    }
    trailing = size - skip() - needed;
    // The data are read by range from the skip on, as a detached data part is.
    return VolumeFile::load(_header, nullptr, 0, size, path, error);
}

} // namespace ozmIO
