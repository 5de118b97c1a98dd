#pragma once

#include <osgDB/ReaderWriter>

#include <string>
#include <utility>

namespace ozmIO {

// Reads one point data array of a legacy VTK STRUCTURED_POINTS file (.vtk); the reader options' plugin string
// VtkImageFile::ArrayOption names it when the file holds several.
class ReaderWriterVtkLegacy : public osgDB::ReaderWriter
{
public:
    static constexpr const char* ReaderName = "VTK legacy image reader";
    static constexpr const char* ReadCaller = "ReaderWriterVtkLegacy::readImage()";
    static constexpr std::pair<const char*, const char*> Extensions[] = {
        {"vtk", "legacy VTK STRUCTURED_POINTS volume"}};

    ReaderWriterVtkLegacy();
    const char* className() const override { return ReaderName; }
    ReadResult readImage(const std::string& fileName, const Options* options) const override;
};

} // namespace ozmIO
