#include "readers/MetaImageHeaderParser.h"

#include "readers/HeaderText.h"
#include "readers/VolumeGeometry.h"

#include <array>
#include <cmath>
#include <map>

namespace ozmIO {

namespace {

// The lookup is case-sensitive, unlike the one for keys: MET_SHORT gives Int16, met_short gives
// Unknown. parse turns Unknown into an error, so a type added here is accepted at once.
ScalarType metaType(const std::string& name)
{
    static const std::map<std::string, ScalarType> types = {
        {"MET_UCHAR", ScalarType::UInt8},   {"MET_CHAR", ScalarType::Int8},
        {"MET_USHORT", ScalarType::UInt16}, {"MET_SHORT", ScalarType::Int16},
        {"MET_UINT", ScalarType::UInt32},   {"MET_INT", ScalarType::Int32},
        {"MET_FLOAT", ScalarType::Float32}, {"MET_DOUBLE", ScalarType::Float64},
    };
    auto it = types.find(name);
    return it == types.end() ? ScalarType::Unknown : it->second;
}

// Writes out only when the word is known, so a refused value leaves the caller's variable as it
// was. Case does not matter: True, TRUE and 1 all give true.
bool toBool(const std::string& value, bool& out)
{
    const std::string v = HeaderText::lower(value);
    if (v == "true" || v == "1")
        out = true;
    else if (v == "false" || v == "0")
        out = false;
    else
        return false;
    return true;
}

} // namespace

bool MetaImageHeaderParser::parse(const char* text, std::size_t size, VolumeHeader& header,
                                  std::string& error)
{
    header = VolumeHeader();
    HeaderText lines(text, size);
    std::string line;
    bool haveDims = false, haveType = false, haveNDims = false, compressed = false;
    std::string spacingWhere, spacingValue; // checked against the sizes at the end
    while (lines.nextLine(line, false)) {
        const std::string where = "line " + std::to_string(lines.lineNumber()) + ": ";
        if (HeaderText::trim(line).empty()) continue;
        const std::string::size_type eq = line.find('=');
        if (eq == std::string::npos) {
            error = where + "not a \"Key = Value\" line";
            return false;
        }
        const std::string key = HeaderText::lower(HeaderText::trim(line.substr(0, eq)));
        const std::string value = HeaderText::trim(line.substr(eq + 1));

        if (key == "objecttype") {
            if (HeaderText::lower(value) != "image") {
                error = where + "ObjectType " + value + " is not an image";
                return false;
            }
        } else if (key == "ndims") {
            std::uint64_t n = 0;
            if (!HeaderText::toUInt(value, n) || n != 3) {
                error = where + "NDims " + value + ": only 3D volumes are read";
                return false;
            }
            haveNDims = true;
        } else if (key == "dimsize") {
            const auto w = HeaderText::words(value);
            if (w.size() != 3) {
                error = where + "DimSize needs three sizes";
                return false;
            }
            for (int i = 0; i < 3; ++i) {
                if (!HeaderText::toUInt(w[i], header.dims[i])) {
                    error = where + "DimSize \"" + value + "\" is not three whole numbers";
                    return false;
                }
            }
            haveDims = true;
        } else if (key == "elementtype") {
            header.type = metaType(value);
            if (header.type == ScalarType::Unknown) {
                error = where + "unknown ElementType " + value;
                return false;
            }
            haveType = true;
        } else if (key == "elementnumberofchannels") {
            std::uint64_t n = 0;
            if (!HeaderText::toUInt(value, n) || n < 1 || n > 4) {
                error = where + "ElementNumberOfChannels " + value + " (1 to 4 are read)";
                return false;
            }
            header.channels = static_cast<unsigned int>(n);
        } else if (key == "binarydatabyteordermsb" || key == "elementbyteordermsb" || key == "byteordermsb") {
            if (!toBool(value, header.bigEndian)) {
                error = where + "byte order \"" + value + "\" is neither True nor False";
                return false;
            }
        } else if (key == "binarydata") {
            bool binary = true;
            if (!toBool(value, binary) || !binary) {
                error = where + "only binary data are read (BinaryData = True)";
                return false;
            }
        } else if (key == "compresseddata") {
            if (!toBool(value, compressed)) {
                error = where + "CompressedData \"" + value + "\" is neither True nor False";
                return false;
            }
        } else if (key == "compresseddatasize") {
            if (!HeaderText::toUInt(value, header.compressedSize)) {
                error = where + "CompressedDataSize \"" + value + "\" is not a whole number";
                return false;
            }
        } else if (key == "headersize") {
            if (!HeaderText::toInt(value, header.byteSkip) || header.byteSkip < -1) {
                error = where + "HeaderSize \"" + value + "\" is not a size or -1";
                return false;
            }
        } else if (key == "elementspacing" || (key == "elementsize" && !header.hasSpacing)) {
            const auto w = HeaderText::words(value);
            bool ok = w.size() == 3;
            for (std::size_t i = 0; ok && i < 3; ++i) {
                ok = HeaderText::toDouble(w[i], header.spacing[i]) && header.spacing[i] > 0.0 &&
                     std::isfinite(header.spacing[i]);
            }
            if (!ok) {
                error = where + "ElementSpacing \"" + value + "\" is not three positive numbers";
                return false;
            }
            header.hasSpacing = true;
            spacingWhere = where;
            spacingValue = value;
        } else if (key == "transformmatrix" || key == "rotation" || key == "orientation") {
            // The axes' directions, axis by axis, in the left-posterior-superior frame.
            const auto w = HeaderText::words(value);
            std::array<std::array<double, 3>, 3> d{};
            bool ok = w.size() == 9;
            for (std::size_t i = 0; ok && i < 9; ++i) {
                ok = HeaderText::toDouble(w[i], d[i / 3][i % 3]) && std::isfinite(d[i / 3][i % 3]);
            }
            if (!ok) {
                error = where + "TransformMatrix \"" + value + "\" is not nine numbers";
                return false;
            }
            VolumeGeometry::orientationFromDirections(d, header.axisOrder, header.flip);
        } else if (key == "elementdatafile") {
            // The last line of every header.
            if (value.empty()) {
                error = where + "ElementDataFile is empty";
                return false;
            }
            const std::string v = HeaderText::lower(value);
            if (v == "local") {
                header.dataFile.clear();
                header.dataOffset = lines.offset();
            } else if (v == "list" || HeaderText::words(value).size() > 1) {
                error =
                    where + "ElementDataFile " + value + ": volumes split over several files are not read";
                return false;
            } else {
                header.dataFile = value;
            }
            header.encoding = compressed ? Encoding::Zlib : Encoding::Raw;
            if (!haveNDims || !haveDims || !haveType) {
                error = std::string("missing ") +
                        (!haveNDims  ? "NDims"
                         : !haveDims ? "DimSize"
                                     : "ElementType") +
                        " before ElementDataFile";
                return false;
            }
            std::string why;
            if (header.hasSpacing && floatGeometryFault(header.spacing, header.dims, why) >= 0) {
                error = spacingWhere + "ElementSpacing \"" + spacingValue + "\": " + why;
                return false;
            }
            return true;
        }
        // Offset, CenterOfRotation and the rest do not change the picture.
    }
    error = "no ElementDataFile line: not a MetaImage header, or a truncated one";
    return false;
}

} // namespace ozmIO
