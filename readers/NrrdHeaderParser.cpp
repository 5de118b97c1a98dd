#include "readers/NrrdHeaderParser.h"

#include "readers/HeaderText.h"
#include "readers/VolumeGeometry.h"

#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

namespace ozmIO {

namespace {

// Expects the name in lower case, which parse takes care of. A name outside the table gives
// Unknown, and parse refuses the file.
ScalarType nrrdType(const std::string& name)
{
    static const std::map<std::string, ScalarType> types = {
        {"signed char", ScalarType::Int8},
        {"int8", ScalarType::Int8},
        {"int8_t", ScalarType::Int8},
        {"uchar", ScalarType::UInt8},
        {"unsigned char", ScalarType::UInt8},
        {"uint8", ScalarType::UInt8},
        {"uint8_t", ScalarType::UInt8},
        {"short", ScalarType::Int16},
        {"short int", ScalarType::Int16},
        {"signed short", ScalarType::Int16},
        {"signed short int", ScalarType::Int16},
        {"int16", ScalarType::Int16},
        {"int16_t", ScalarType::Int16},
        {"ushort", ScalarType::UInt16},
        {"unsigned short", ScalarType::UInt16},
        {"unsigned short int", ScalarType::UInt16},
        {"uint16", ScalarType::UInt16},
        {"uint16_t", ScalarType::UInt16},
        {"int", ScalarType::Int32},
        {"signed int", ScalarType::Int32},
        {"int32", ScalarType::Int32},
        {"int32_t", ScalarType::Int32},
        {"uint", ScalarType::UInt32},
        {"unsigned int", ScalarType::UInt32},
        {"uint32", ScalarType::UInt32},
        {"uint32_t", ScalarType::UInt32},
        {"float", ScalarType::Float32},
        {"double", ScalarType::Float64},
    };
    auto it = types.find(name);
    return it == types.end() ? ScalarType::Unknown : it->second;
}

// "space directions": one "(a,b,c)" vector or "none" per axis. An empty vector stands for none.
bool parseDirections(const std::string& value, std::vector<std::vector<double>>& out)
{
    // Walks the text with i at the start of the next item. "none (1,0,0)" gives an empty vector
    // and then {1, 0, 0}. Neither the number of vectors nor their length is checked here; parse
    // does both. On failure out may hold the vectors read so far.
    out.clear();
    std::size_t i = 0;
    while (i < value.size()) {
        if (std::isspace(static_cast<unsigned char>(value[i]))) {
            ++i;
        } else if (value.compare(i, 4, "none") == 0) {
            out.emplace_back();
            i += 4;
        } else if (value[i] == '(') {
            const std::size_t close = value.find(')', i);
            if (close == std::string::npos) return false;
            std::vector<double> v;
            std::string inner = value.substr(i + 1, close - i - 1);
            std::size_t start = 0;
            while (true) {
                // For the last component comma is npos, and the count npos - start is still large
                // enough for substr to take the rest of the text.
                const std::size_t comma = inner.find(',', start);
                double c = 0.0;
                if (!HeaderText::toDouble(HeaderText::trim(inner.substr(start, comma - start)), c) ||
                    !std::isfinite(c))
                    return false;
                v.push_back(c);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            out.push_back(v);
            i = close + 1;
        } else {
            return false;
        }
    }
    return true;
}

// Signs that take a vector of the named space into the left-posterior-superior frame the
// viewer shows (x to the left, y to the back, z up). Spaces without anatomical names stay as
// they are.
std::array<double, 3> towardsLps(const std::string& space)
{
    // Only x and y can differ in sign, as z points up in each of the spaces named here. In ras the
    // vector (1, 0, 0) points right and becomes (-1, 0, 0); in las only y changes. An empty or
    // unknown space leaves vectors alone.
    const std::string s = HeaderText::lower(space);
    if (s == "right-anterior-superior" || s == "ras") return {{-1.0, -1.0, 1.0}};
    if (s == "left-anterior-superior" || s == "las") return {{1.0, -1.0, 1.0}};
    return {{1.0, 1.0, 1.0}};
}

} // namespace

bool NrrdHeaderParser::parse(const char* text, std::size_t size, VolumeHeader& header, std::string& error)
{
    header = VolumeHeader();
    HeaderText lines(text, size);
    std::string line;
    if (!lines.nextLine(line, false) || line.size() != 8 || line.compare(0, 7, "NRRD000") != 0 ||
        line[7] < '1' || line[7] > '9') {
        error = "not a NRRD file (no NRRD000x magic line)";
        return false;
    }

    std::uint64_t dimension = 0;
    std::string sizes, encoding, endian, space, spacings, directions;
    int spacingsLine = 0, directionsLine = 0;
    bool haveType = false, blankLine = false;
    while (lines.nextLine(line, false)) {
        if (line.empty()) {
            blankLine = true;
            break;
        }
        if (line[0] == '#') continue;
        const std::string where = "line " + std::to_string(lines.lineNumber()) + ": ";
        if (line.find(":=") != std::string::npos && line.find(":=") < line.find(": "))
            continue; // key/value pair
        const std::string::size_type colon = line.find(": ");
        if (colon == std::string::npos) {
            error = where + "not a \"field: value\" line";
            return false;
        }
        const std::string field = HeaderText::lower(line.substr(0, colon));
        const std::string value = HeaderText::trim(line.substr(colon + 2));

        if (field == "dimension") {
            if (!HeaderText::toUInt(value, dimension) || (dimension != 3 && dimension != 4)) {
                error =
                    where + "dimension " + value + ": only 3D volumes (or 4D with channels first) are read";
                return false;
            }
        } else if (field == "type") {
            header.type = nrrdType(HeaderText::lower(value));
            if (header.type == ScalarType::Unknown) {
                error = where + "unknown type " + value;
                return false;
            }
            haveType = true;
        } else if (field == "sizes") {
            sizes = value;
        } else if (field == "encoding") {
            encoding = HeaderText::lower(value);
            if (encoding == "raw") {
                header.encoding = Encoding::Raw;
            } else if (encoding == "gzip" || encoding == "gz") {
                header.encoding = Encoding::Zlib;
            } else {
                error = where + "unsupported encoding " + value + " (raw and gzip are read)";
                return false;
            }
        } else if (field == "endian") {
            endian = HeaderText::lower(value);
            if (endian != "little" && endian != "big") {
                error = where + "endian " + value + " is neither little nor big";
                return false;
            }
            header.bigEndian = endian == "big";
        } else if (field == "data file" || field == "datafile") {
            if (value.empty() || HeaderText::words(value).size() > 1 || HeaderText::lower(value) == "list") {
                error = where + "data file " + value + ": volumes split over several files are not read";
                return false;
            }
            header.dataFile = value;
        } else if (field == "byte skip") {
            if (!HeaderText::toInt(value, header.byteSkip) || header.byteSkip < -1) {
                error = where + "byte skip " + value + " is not a size or -1";
                return false;
            }
        } else if (field == "line skip") {
            if (!HeaderText::toUInt(value, header.lineSkip)) {
                error = where + "line skip " + value + " is not a whole number";
                return false;
            }
        } else if (field == "space") {
            space = value;
        } else if (field == "spacings") {
            spacings = value;
            spacingsLine = lines.lineNumber();
        } else if (field == "space directions") {
            directions = value;
            directionsLine = lines.lineNumber();
        }
        // Kinds, origin, units and the rest do not change the picture.
    }

    if (dimension == 0) {
        error = "missing dimension field";
        return false;
    }
    if (!haveType) {
        error = "missing type field";
        return false;
    }
    if (encoding.empty()) {
        error = "missing encoding field";
        return false;
    }
    const auto w = HeaderText::words(sizes);
    if (w.size() != dimension) {
        error = "sizes field needs " + std::to_string(dimension) + " sizes";
        return false;
    }
    std::uint64_t s[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (!HeaderText::toUInt(w[i], s[i])) {
            error = "sizes \"" + sizes + "\" are not whole numbers";
            return false;
        }
    }
    if (dimension == 4) {
        if (s[0] < 1 || s[0] > 4) {
            error = "a 4D volume needs a first axis of 1 to 4 channels, not " + w[0];
            return false;
        }
        header.channels = static_cast<unsigned int>(s[0]);
        header.dims = {{s[1], s[2], s[3]}};
    } else {
        header.dims = {{s[0], s[1], s[2]}};
    }
    // Geometry of the three spatial axes (the last three of a 4D volume).
    const std::size_t first = dimension == 4 ? 1 : 0;
    if (!directions.empty()) {
        std::vector<std::vector<double>> d;
        const std::string where = "line " + std::to_string(directionsLine) + ": ";
        if (!parseDirections(directions, d) || d.size() != dimension) {
            error = where + "space directions \"" + directions + "\" are not " + std::to_string(dimension) +
                    " vectors or none";
            return false;
        }
        const std::array<double, 3> signs = towardsLps(space);
        std::array<std::array<double, 3>, 3> lps{};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::vector<double>& v = d[first + i];
            if (v.size() != 3) {
                error = where + "space directions: axis " + std::to_string(first + i) +
                        " needs a vector of three components";
                return false;
            }
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (!(length > 0.0) || !std::isfinite(length)) {
                error = where + "space directions: axis " + std::to_string(first + i) + " has no length";
                return false;
            }
            header.spacing[i] = length;
            for (int j = 0; j < 3; ++j)
                lps[i][j] = v[j] * signs[j];
        }
        header.hasSpacing = true;
        std::string why;
        const int axis = floatGeometryFault(header.spacing, header.dims, why);
        if (axis >= 0) {
            error = where + "space directions: axis " +
                    std::to_string(first + static_cast<std::size_t>(axis)) + ": " + why;
            return false;
        }
        VolumeGeometry::orientationFromDirections(lps, header.axisOrder, header.flip);
    } else if (!spacings.empty()) {
        const auto sw = HeaderText::words(spacings);
        const std::string where = "line " + std::to_string(spacingsLine) + ": ";
        if (sw.size() != dimension) {
            error = where + "spacings needs " + std::to_string(dimension) + " values";
            return false;
        }
        bool all = true;
        for (std::size_t i = 0; i < 3; ++i) {
            double v = 0.0;
            if (!HeaderText::toDouble(sw[first + i], v) || v == 0.0 || std::isinf(v)) {
                error = where + "spacings \"" + spacings + "\": " + sw[first + i] + " is not a spacing";
                return false;
            }
            if (std::isnan(v)) {
                all = false;
                continue;
            }
            // A negative spacing: the axis runs backwards.
            header.spacing[i] = std::fabs(v);
            header.flip[i] = v < 0.0;
        }
        if (!all) header.spacing = {{1.0, 1.0, 1.0}};
        header.hasSpacing = all;
        std::string why;
        if (all && floatGeometryFault(header.spacing, header.dims, why) >= 0) {
            error = where + "spacings \"" + spacings + "\": " + why;
            return false;
        }
    }
    if (scalarSize(header.type) > 1 && endian.empty()) {
        error = "missing endian field for a type of more than one byte";
        return false;
    }
    if (header.dataFile.empty()) {
        if (!blankLine) {
            error = "no blank line ends the header, so there is no attached data";
            return false;
        }
        header.dataOffset = lines.offset();
    }
    return true;
}

} // namespace ozmIO
