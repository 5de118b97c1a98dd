#include "readers/VtkLegacyParser.h"

#include "readers/HeaderText.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

namespace ozmIO {

namespace {

ScalarType legacyType(const std::string& name)
{
    static const std::map<std::string, ScalarType> types = {
        {"unsigned_char", ScalarType::UInt8}, {"char", ScalarType::Int8},
        {"signed_char", ScalarType::Int8},    {"unsigned_short", ScalarType::UInt16},
        {"short", ScalarType::Int16},         {"unsigned_int", ScalarType::UInt32},
        {"int", ScalarType::Int32},           {"float", ScalarType::Float32},
        {"double", ScalarType::Float64},
    };
    auto it = types.find(name);
    return it == types.end() ? ScalarType::Unknown : it->second;
}

// Bytes of an element of a type that is not read but can be stepped over (64-bit integers).
unsigned int skippedTypeSize(const std::string& name)
{
    for (const char* wide : {"long", "unsigned_long", "vtkidtype", "vtktypeint64", "vtktypeuint64"}) {
        if (name == wide) return 8;
    }
    return 0;
}

// Reads the text a line or a word at a time, never past its end.
class Cursor
{
public:
    Cursor(const char* text, std::size_t size) : _text(text), _size(size) {}

    // The next line that is not blank, without its end of line; false at the end.
    bool line(std::string& out)
    {
        while (_pos < _size) {
            const void* nl = std::memchr(_text + _pos, '\n', _size - _pos);
            const std::size_t end =
                nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - _text) : _size;
            out.assign(_text + _pos, end - _pos);
            if (!out.empty() && out.back() == '\r') out.pop_back();
            _pos = nl ? end + 1 : _size;
            ++_line;
            if (!HeaderText::trim(out).empty()) return true;
        }
        return false;
    }
    // Skips a METADATA block: its lines up to the first empty one.
    void skipBlock()
    {
        while (_pos < _size) {
            const void* nl = std::memchr(_text + _pos, '\n', _size - _pos);
            const std::size_t end =
                nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - _text) : _size;
            const bool blank = HeaderText::trim(std::string(_text + _pos, end - _pos)).empty();
            _pos = nl ? end + 1 : _size;
            ++_line;
            if (blank) return;
        }
    }
    // Skips `count` whitespace-separated words; false when the text ends first.
    bool skipWords(std::uint64_t count)
    {
        for (std::uint64_t i = 0; i < count; ++i) {
            while (_pos < _size && std::isspace(static_cast<unsigned char>(_text[_pos]))) {
                if (_text[_pos] == '\n') ++_line;
                ++_pos;
            }
            if (_pos == _size) return false;
            while (_pos < _size && !std::isspace(static_cast<unsigned char>(_text[_pos])))
                ++_pos;
        }
        return true;
    }
    // Skips the line ending after a block of binary bytes.
    void skipLineEnd()
    {
        if (_pos < _size && _text[_pos] == '\r') ++_pos;
        if (_pos < _size && _text[_pos] == '\n') {
            ++_pos;
            ++_line;
        }
    }
    std::size_t pos() const { return _pos; }
    void setPos(std::size_t pos) { _pos = pos; }
    std::size_t size() const { return _size; }
    std::string where() const { return "line " + std::to_string(_line) + ": "; }

private:
    const char* _text;
    std::size_t _size;
    std::size_t _pos = 0;
    int _line = 0;
};

bool numbers(const std::vector<std::string>& words, std::size_t first, double* out)
{
    if (words.size() != first + 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!HeaderText::toDouble(words[first + i], out[i]) || !std::isfinite(out[i])) return false;
    }
    return true;
}

} // namespace

bool VtkLegacyParser::parse(const char* text, std::size_t size, VtkImageLayout& layout, std::string& error)
{
    layout = VtkImageLayout();
    layout.bigEndian = true; // legacy binary files are big-endian by definition
    Cursor c(text, size);
    std::string line;
    if (!c.line(line) || line.compare(0, 2, "# ") != 0 ||
        HeaderText::lower(HeaderText::trim(line.substr(2))).compare(0, 3, "vtk") != 0) {
        error = "not a legacy VTK file (no \"# vtk DataFile\" line)";
        return false;
    }
    // The title is any text, even blank.
    {
        const void* nl = std::memchr(text + c.pos(), '\n', size - c.pos());
        if (nl == nullptr) {
            error = "the file ends after its first line";
            return false;
        }
        c.setPos(static_cast<std::size_t>(static_cast<const char*>(nl) - text) + 1);
    }
    if (!c.line(line)) {
        error = "the file ends before ASCII or BINARY";
        return false;
    }
    const std::string form = HeaderText::lower(HeaderText::trim(line));
    if (form != "ascii" && form != "binary") {
        error = c.where() + "\"" + HeaderText::trim(line) + "\" is neither ASCII nor BINARY";
        return false;
    }
    const bool binary = form == "binary";
    if (!c.line(line) || HeaderText::words(HeaderText::lower(line)) !=
                             std::vector<std::string>{"dataset", "structured_points"}) {
        error = c.where() + "only DATASET STRUCTURED_POINTS is read";
        return false;
    }

    // Locates an array's values after its header line, and moves past them.
    const auto readValues = [&](VtkDataArray& a, std::uint64_t tuples, unsigned int width) {
        a.format = binary ? VtkDataArray::Format::Binary : VtkDataArray::Format::Ascii;
        const std::uint64_t values = tuples * a.components;
        if (values / a.components != tuples || values > (std::uint64_t(1) << 40)) {
            error = c.where() + "array " + a.name + ": too many values";
            return false;
        }
        if (binary) {
            // The values begin right after the line before them, whatever their first byte.
            const std::uint64_t bytes = values * width;
            if (bytes > c.size() - c.pos()) {
                std::ostringstream why;
                why << c.where() << "array " << a.name << ": truncated data: " << bytes << " bytes expected, "
                    << c.size() - c.pos() << " present";
                error = why.str();
                return false;
            }
            a.begin = c.pos();
            a.end = c.pos() + static_cast<std::size_t>(bytes);
            c.setPos(a.end);
            c.skipLineEnd();
        } else {
            a.begin = c.pos();
            if (!c.skipWords(values)) {
                error = c.where() + "array " + a.name + ": the file ends before its " +
                        std::to_string(values) + " values";
                return false;
            }
            a.end = c.pos();
        }
        return true;
    };

    bool haveDims = false;
    std::uint64_t points = 0;
    while (c.line(line)) {
        const std::vector<std::string> w = HeaderText::words(line);
        const std::string key = HeaderText::lower(w[0]);
        if (key == "dimensions") {
            if (w.size() != 4) {
                error = c.where() + "DIMENSIONS needs three sizes";
                return false;
            }
            for (int i = 0; i < 3; ++i) {
                if (!HeaderText::toUInt(w[1 + static_cast<std::size_t>(i)],
                                        layout.dims[static_cast<std::size_t>(i)]) ||
                    layout.dims[static_cast<std::size_t>(i)] == 0) {
                    error =
                        c.where() + "DIMENSIONS \"" + HeaderText::trim(line.substr(10)) + "\" are not sizes";
                    return false;
                }
            }
            haveDims = true;
        } else if (key == "spacing" || key == "aspect_ratio") {
            double s[3];
            if (!numbers(w, 1, s) || s[0] == 0.0 || s[1] == 0.0 || s[2] == 0.0) {
                error = c.where() + w[0] + " needs three numbers other than 0";
                return false;
            }
            layout.spacing = {{s[0], s[1], s[2]}};
            layout.hasSpacing = true;
        } else if (key == "origin") {
            double o[3];
            if (!numbers(w, 1, o)) {
                error = c.where() + "ORIGIN needs three numbers";
                return false;
            }
            layout.origin = {{o[0], o[1], o[2]}};
        } else if (key == "point_data") {
            if (!haveDims) {
                error = c.where() + "POINT_DATA before DIMENSIONS";
                return false;
            }
            if (w.size() != 2 || !HeaderText::toUInt(w[1], points) ||
                points / layout.dims[0] / layout.dims[1] != layout.dims[2] ||
                points != layout.dims[0] * layout.dims[1] * layout.dims[2]) {
                error = c.where() + "POINT_DATA " + (w.size() > 1 ? w[1] : std::string()) +
                        " is not the number of points of DIMENSIONS";
                return false;
            }
        } else if (key == "scalars" || key == "vectors") {
            if (points == 0) {
                error = c.where() + w[0] + " outside POINT_DATA";
                return false;
            }
            const bool vectors = key == "vectors";
            VtkDataArray a;
            if (w.size() < 3 || (vectors && w.size() != 3) || w.size() > 4) {
                error = c.where() + w[0] + " needs a name and a type";
                return false;
            }
            a.name = w[1];
            a.typeName = w[2];
            a.type = legacyType(HeaderText::lower(w[2]));
            a.components = vectors ? 3u : 1u;
            if (w.size() == 4) {
                std::uint64_t n = 0;
                if (!HeaderText::toUInt(w[3], n) || n < 1 || n > 4) {
                    error = c.where() + "SCALARS " + a.name + ": " + w[3] + " components (1 to 4 are read)";
                    return false;
                }
                a.components = static_cast<unsigned int>(n);
            }
            if (a.type == ScalarType::Unknown) {
                error = c.where() + w[0] + " " + a.name + ": type " + w[2] + " is not read";
                return false;
            }
            if (!vectors) {
                const std::size_t before = c.pos();
                if (!c.line(line) || HeaderText::lower(HeaderText::words(line)[0]) != "lookup_table") {
                    // LOOKUP_TABLE may be left out; the values begin here then.
                    c.setPos(before);
                }
            }
            if (!readValues(a, points, scalarSize(a.type))) return false;
            layout.arrays.push_back(a);
        } else if (key == "field") {
            // Point data arrays, or (before POINT_DATA) the data set's own, which are skipped.
            std::uint64_t count = 0;
            if (w.size() != 3 || !HeaderText::toUInt(w[2], count)) {
                error = c.where() + "FIELD needs a name and a number of arrays";
                return false;
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                if (!c.line(line)) {
                    error = "the file ends before the " + std::to_string(count) + " arrays of FIELD " + w[1];
                    return false;
                }
                std::vector<std::string> f = HeaderText::words(line);
                if (HeaderText::lower(f[0]) == "metadata") {
                    c.skipBlock();
                    --i;
                    continue;
                }
                VtkDataArray a;
                std::uint64_t components = 0, tuples = 0;
                if (f.size() != 4 || !HeaderText::toUInt(f[1], components) ||
                    !HeaderText::toUInt(f[2], tuples) || components == 0 || components > 1024) {
                    error = c.where() + "a FIELD array needs a name, components, tuples and a type";
                    return false;
                }
                if (points > 0 && tuples != points) {
                    error = c.where() + "FIELD array " + f[0] + ": " + f[2] + " tuples for " +
                            std::to_string(points) + " points";
                    return false;
                }
                a.name = f[0];
                a.typeName = f[3];
                const std::string type = HeaderText::lower(f[3]);
                a.type = legacyType(type);
                a.components = static_cast<unsigned int>(components);
                const unsigned int width =
                    a.type != ScalarType::Unknown ? scalarSize(a.type) : skippedTypeSize(type);
                if (width == 0) {
                    error = c.where() + "FIELD array " + a.name + ": type " + f[3] + " is not read";
                    return false;
                }
                if (!readValues(a, tuples, width)) return false;
                // Arrays of 64-bit integers are listed; reading one says that its type is not read.
                if (points > 0) layout.arrays.push_back(a);
            }
        } else if (key == "metadata") {
            c.skipBlock();
        } else {
            // Cell data, field data, a lookup table or metadata: nothing more is read.
            break;
        }
    }
    if (!haveDims) {
        error = "missing DIMENSIONS";
        return false;
    }
    if (layout.arrays.empty()) {
        error = "no point data SCALARS or VECTORS";
        return false;
    }
    return true;
}

} // namespace ozmIO
