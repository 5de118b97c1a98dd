#include "readers/NrrdHeaderParser.h"

#include "readers/HeaderText.h"

#include <map>

namespace ozmIO {

namespace {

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
    std::string sizes, encoding, endian;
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
        }
        // Space, spacings, kinds and the rest describe geometry, not the voxels.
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
