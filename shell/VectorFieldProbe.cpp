#include "shell/VectorFieldProbe.h"

#include "readers/ReaderWriterMetaImage.h"
#include "readers/ReaderWriterNifti.h"
#include "readers/ReaderWriterNrrd.h"
#include "readers/VolumeFile.h"
#include "readers/VolumeHeader.h"
#include "readers/VtkCollectionParser.h"
#include "readers/VtkImageFile.h"
#include "readers/VtkLegacyParser.h"
#include "readers/VtkXmlImageParser.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ozmGUI {

namespace {

// Enough for any header of the formats (a NIfTI-2 header is 540 bytes, a NRRD or MetaImage one
// a few lines); the VTK XML header and its inline arrays come from the readers' own head size.
const unsigned int kGzipHeadBytes = 64 * 1024;

bool readHead(const std::string& path, bool gzipped, std::vector<unsigned char>& bytes)
{
    if (!gzipped) {
        std::string ignored;
        return ozmIO::VolumeFile::readRange(path, 0, ozmIO::VolumeFile::HeadBytes, bytes, ignored);
    }
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    bytes.resize(kGzipHeadBytes);
    const int got = gzread(in, bytes.data(), kGzipHeadBytes);
    gzclose(in);
    if (got <= 0) return false;
    bytes.resize(static_cast<std::size_t>(got));
    return true;
}

} // namespace

bool VectorFieldProbe::isVectorField(const DataSource& source)
{
    if (source.kind() != DataSource::VOLUMES || !source.rawLayout().isEmpty()) return false;
    if (source.vectorVariables().size() == 3) return true;
    return components(source.paths().front(), source.variable()) == 3;
}

unsigned int VectorFieldProbe::components(const QString& file, const QString& variable)
{
    const QFileInfo info(file);
    QString suffix = info.suffix().toLower();
    const bool gzipped = suffix == QLatin1String("gz");
    if (gzipped) suffix = QFileInfo(info.completeBaseName()).suffix().toLower();
    std::string path = QFile::encodeName(info.absoluteFilePath()).toStdString();
    std::string why;
    if (!gzipped && suffix == QLatin1String("pvd")) {
        std::vector<ozmIO::VtkCollectionParser::Step> steps;
        if (!ozmIO::VtkCollectionParser::read(path, steps, why) || steps.empty()) return 1;
        path = steps.front().file;
        suffix = QFileInfo(QFile::decodeName(path.c_str())).suffix().toLower();
    }
    const bool vtkXml = suffix == QLatin1String("vti");
    const bool vtkLegacy = suffix == QLatin1String("vtk");
    if (gzipped && (vtkXml || vtkLegacy)) return 1; // not a form the readers take
    std::vector<unsigned char> head;
    if (!readHead(path, gzipped, head)) return 1;
    if (vtkXml || vtkLegacy) {
        ozmIO::VtkImageLayout layout;
        const char* text = reinterpret_cast<const char*>(head.data());
        bool parsed = vtkXml ? ozmIO::VtkXmlImageParser::parse(text, head.size(), layout, why)
                             : ozmIO::VtkLegacyParser::parse(text, head.size(), layout, why);
        // Inline arrays beyond the head need the whole file, read as the reader reads one.
        if (!parsed &&
            QFileInfo(QFile::decodeName(path.c_str())).size() > qint64(ozmIO::VolumeFile::WholeFileBytes))
            return 1;
        if (!parsed) parsed = ozmIO::VtkImageFile::readLayout(path, layout, why);
        std::size_t index = 0;
        if (!parsed || !ozmIO::VtkImageFile::chooseArray(layout.arrays, variable.toStdString(), index, why))
            return 1;
        return layout.arrays[index].components;
    }
    ozmIO::VolumeHeader header;
    bool parsed = false;
    if (suffix == QLatin1String("nrrd") || suffix == QLatin1String("nhdr")) {
        parsed = ozmIO::ReaderWriterNrrd::parseHeader(head.data(), head.size(), header, why);
    } else if (suffix == QLatin1String("mhd") || suffix == QLatin1String("mha")) {
        parsed = ozmIO::ReaderWriterMetaImage::parseHeader(head.data(), head.size(), header, why);
    } else if (suffix == QLatin1String("nii")) {
        parsed = ozmIO::ReaderWriterNifti::parseHeader(head.data(), head.size(), header, why);
    }
    return parsed ? header.channels : 1;
}

} // namespace ozmGUI
