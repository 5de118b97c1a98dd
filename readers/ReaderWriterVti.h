#pragma once

#include <osgDB/ReaderWriter>

#include <string>
#include <utility>

namespace ozmIO {

// Reads one point data array of a VTK XML ImageData file (.vti); the reader options' plugin string
// VtkImageFile::ArrayOption names it when the file holds several.
class ReaderWriterVti : public osgDB::ReaderWriter
{
public:
    static constexpr const char* ReaderName = "VTK XML image reader";
    static constexpr const char* ReadCaller = "ReaderWriterVti::readImage()";
    static constexpr std::pair<const char*, const char*> Extensions[] = {{"vti", "VTK XML ImageData volume"}};

    ReaderWriterVti();
    const char* className() const override { return ReaderName; }
    ReadResult readImage(const std::string& fileName, const Options* options) const override;
};

} // namespace ozmIO
