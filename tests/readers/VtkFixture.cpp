#include "VtkFixture.h"

#include "VolumeFixture.h"

#include <osgDB/ConvertBase64>

#include <cstdint>
#include <iomanip>
#include <sstream>

namespace velktest {

using ozmIO::ScalarType;

namespace {

std::string base64(const std::vector<unsigned char>& bytes)
{
    std::string out;
    osgDB::Base64encoder().encode(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                  out);
    std::string packed;
    for (char c : out) {
        if (c != '\n') packed += c;
    }
    return packed;
}

void putWord(std::vector<unsigned char>& out, std::uint64_t v, bool header64, bool bigEndian)
{
    const unsigned int n = header64 ? 8 : 4;
    for (unsigned int i = 0; i < n; ++i) {
        const unsigned int shift = 8 * (bigEndian ? n - 1 - i : i);
        out.push_back(static_cast<unsigned char>(v >> shift));
    }
}

std::size_t points(const VtkFixture::Image& image)
{
    return static_cast<std::size_t>(image.dims[0]) * image.dims[1] * image.dims[2];
}

std::string asciiValues(const VtkFixture::Image& image, std::size_t k)
{
    const VtkFixture::Array& a = image.arrays[k];
    std::ostringstream out;
    out << std::setprecision(17);
    for (std::size_t i = 0; i < points(image) * a.components; ++i)
        out << VolumeFixture::value(a.type, i + k + image.shift) << ((i + 1) % 6 == 0 ? "\n" : " ");
    return out.str();
}

} // namespace

std::vector<unsigned char> VtkFixture::values(const Image& image, std::size_t k, bool bigEndian)
{
    const Array& a = image.arrays[k];
    const std::size_t count = points(image) * a.components;
    const std::size_t first = k + image.shift;
    std::vector<unsigned char> all = VolumeFixture::elements(a.type, count + first, bigEndian);
    const std::size_t width = ozmIO::scalarSize(a.type);
    return std::vector<unsigned char>(all.begin() + static_cast<std::ptrdiff_t>(first * width), all.end());
}

const char* VtkFixture::xmlTypeName(ScalarType type)
{
    switch (type) {
    case ScalarType::UInt8: return "UInt8";
    case ScalarType::Int8: return "Int8";
    case ScalarType::UInt16: return "UInt16";
    case ScalarType::Int16: return "Int16";
    case ScalarType::UInt32: return "UInt32";
    case ScalarType::Int32: return "Int32";
    case ScalarType::Float32: return "Float32";
    default: return "Float64";
    }
}

const char* VtkFixture::legacyTypeName(ScalarType type)
{
    switch (type) {
    case ScalarType::UInt8: return "unsigned_char";
    case ScalarType::Int8: return "char";
    case ScalarType::UInt16: return "unsigned_short";
    case ScalarType::Int16: return "short";
    case ScalarType::UInt32: return "unsigned_int";
    case ScalarType::Int32: return "int";
    case ScalarType::Float32: return "float";
    default: return "double";
    }
}

std::string VtkFixture::vti(const Image& image)
{
    std::ostringstream x;
    const int* d = image.dims;
    x << "<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\""
      << (image.bigEndian ? "BigEndian" : "LittleEndian") << "\" header_type=\""
      << (image.header64 ? "UInt64" : "UInt32") << "\""
      << (image.compressed ? " compressor=\"vtkZLibDataCompressor\"" : "") << ">\n"
      << "  <ImageData WholeExtent=\"0 " << d[0] - 1 << " 0 " << d[1] - 1 << " 0 " << d[2] - 1
      << "\" Origin=\"0 0 0\"";
    if (!image.spacing.empty()) x << " Spacing=\"" << image.spacing << "\"";
    if (!image.direction.empty()) x << " Direction=\"" << image.direction << "\"";
    x << ">\n  <Piece Extent=\"0 " << d[0] - 1 << " 0 " << d[1] - 1 << " 0 " << d[2] - 1 << "\">\n"
      << "    <PointData Scalars=\"" << image.arrays.front().name << "\">\n";
    std::vector<unsigned char> appended;
    std::string appendedText;
    for (std::size_t k = 0; k < image.arrays.size(); ++k) {
        const Array& a = image.arrays[k];
        x << "      <DataArray type=\"" << xmlTypeName(a.type) << "\" Name=\"" << a.name
          << "\" NumberOfComponents=\"" << a.components << "\" format=\"";
        if (image.form == Form::Ascii) {
            x << "ascii\">\n" << asciiValues(image, k) << "\n      </DataArray>\n";
            continue;
        }
        // The header and the values of the array's binary form.
        const std::vector<unsigned char> v = values(image, k, image.bigEndian);
        std::vector<unsigned char> header, body;
        if (image.compressed) {
            const std::size_t blocks = (v.size() + image.blockSize - 1) / image.blockSize;
            putWord(header, blocks, image.header64, image.bigEndian);
            putWord(header, image.blockSize, image.header64, image.bigEndian);
            putWord(header, v.size() % image.blockSize, image.header64, image.bigEndian);
            for (std::size_t b = 0; b < blocks; ++b) {
                const auto first = v.begin() + static_cast<std::ptrdiff_t>(b * image.blockSize);
                const auto last =
                    b + 1 == blocks ? v.end() : first + static_cast<std::ptrdiff_t>(image.blockSize);
                const std::vector<unsigned char> packed =
                    VolumeFixture::compress(std::vector<unsigned char>(first, last), false);
                putWord(header, packed.size(), image.header64, image.bigEndian);
                body.insert(body.end(), packed.begin(), packed.end());
            }
        } else {
            putWord(header, v.size(), image.header64, image.bigEndian);
            body = v;
        }
        // In base64 compressed headers stand alone; an uncompressed count goes with the values.
        std::string text;
        if (image.compressed) {
            text = base64(header) + base64(body);
        } else {
            std::vector<unsigned char> both = header;
            both.insert(both.end(), body.begin(), body.end());
            text = base64(both);
        }
        if (image.form == Form::Binary) {
            x << "binary\">\n        " << text << "\n      </DataArray>\n";
        } else if (image.form == Form::AppendedBase64) {
            x << "appended\" offset=\"" << appendedText.size() << "\"/>\n";
            appendedText += text;
        } else {
            x << "appended\" offset=\"" << appended.size() << "\"/>\n";
            appended.insert(appended.end(), header.begin(), header.end());
            appended.insert(appended.end(), body.begin(), body.end());
        }
    }
    x << "    </PointData>\n  </Piece>\n  </ImageData>\n";
    if (image.form == Form::Appended) {
        x << "  <AppendedData encoding=\"raw\">\n   _";
        x.write(reinterpret_cast<const char*>(appended.data()),
                static_cast<std::streamsize>(appended.size()));
        x << "\n  </AppendedData>\n";
    } else if (image.form == Form::AppendedBase64) {
        x << "  <AppendedData encoding=\"base64\">\n   _" << appendedText << "\n  </AppendedData>\n";
    }
    x << "</VTKFile>\n";
    return x.str();
}

std::string VtkFixture::legacy(const Image& image, bool binary, bool field)
{
    std::ostringstream x;
    const int* d = image.dims;
    x << "# vtk DataFile Version 3.0\nwritten by the tests\n"
      << (binary ? "BINARY" : "ASCII") << "\nDATASET STRUCTURED_POINTS\nDIMENSIONS " << d[0] << " " << d[1]
      << " " << d[2] << "\n";
    if (!image.spacing.empty()) x << "SPACING " << image.spacing << "\n";
    x << "ORIGIN 0 0 0\nPOINT_DATA " << points(image) << "\n";
    if (field) x << "FIELD FieldData " << image.arrays.size() << "\n";
    for (std::size_t k = 0; k < image.arrays.size(); ++k) {
        const Array& a = image.arrays[k];
        if (field) {
            x << a.name << " " << a.components << " " << points(image) << " " << legacyTypeName(a.type)
              << "\n";
        } else if (a.components == 3) {
            x << "VECTORS " << a.name << " " << legacyTypeName(a.type) << "\n";
        } else {
            x << "SCALARS " << a.name << " " << legacyTypeName(a.type) << " " << a.components
              << "\nLOOKUP_TABLE default\n";
        }
        if (binary) {
            const std::vector<unsigned char> v = values(image, k, true);
            x.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
            x << "\n";
        } else {
            x << asciiValues(image, k) << "\n";
        }
        if (field) x << "METADATA\nINFORMATION 0\n\n";
    }
    return x.str();
}

std::string VtkFixture::pvd(const std::vector<std::pair<double, std::string>>& steps)
{
    std::ostringstream x;
    x << std::setprecision(17) << "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"0.1\">\n"
      << "  <Collection>\n";
    for (const auto& [time, file] : steps)
        x << "    <DataSet timestep=\"" << time << "\" group=\"\" part=\"0\" file=\"" << file << "\"/>\n";
    x << "  </Collection>\n</VTKFile>\n";
    return x.str();
}

} // namespace velktest
