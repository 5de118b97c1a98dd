#pragma once

#include "convert/DataTreeWriter.h"
#include "convert/GridGeometry.h"
#include "convert/XdmfDescription.h"
#include "readers/RawLayout.h"

#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ozmTools {

// Converts a user's volume files into a data tree: one file (or a netCDF variable without
// steps) gives a static tree, more give a time series in the given order. Inputs are any 3D
// image the scene-graph readers accept (with velk's MetaImage and NRRD readers) and netCDF.
// Every volume becomes a single-channel float volume in data units: integer data keep their
// values (not OpenGL's 0..1 normalisation), several channels become their magnitude, and
// masked points are NaN.
class VolumeConverter
{
public:
    // Called before each step is read: steps done so far, the total, the file.
    using Progress = std::function<void(unsigned int done, unsigned int total, const std::string& file)>;

    explicit VolumeConverter(std::string outRoot);

    // The netCDF variable, the HDF5 dataset (/GROUP/NAME) or the XDMF attribute.
    void setVariable(const std::string& name) { _variable = name; }
    // Every file is read as a bare array of this layout (when it is set).
    void setRawLayout(const ozmIO::RawLayout& layout) { _raw = layout; }
    // Most points along an axis that uneven coordinates are resampled onto.
    void setMaxSize(unsigned int points) { _maxSize = points; }
    // Most bytes of floats a step resampled from uneven coordinates may take (fewer points
    // then, with a warning); 0: no limit but the one of an image.
    void setResampleBudget(std::uint64_t bytes) { _budget = bytes; }
    // Factor on the z spacing; 0: automatic (proposed for longitude/latitude/depth grids, else 1).
    // Any other that is not a positive float (below FLT_MIN, NaN, infinite) fails convert().
    void setVerticalExaggeration(float factor) { _exaggeration = factor; }
    void setProgress(Progress progress) { _progress = std::move(progress); }
    // Polled between steps: when it holds, the conversion stops and the old tree stays.
    void setCancelFlag(const volatile std::sig_atomic_t* flag) { _cancel = flag; }
    // The same for a flag set from another thread.
    void setCancelFlag(const std::atomic<bool>* flag) { _cancelRequest = flag; }

    // The whole conversion; false with a message that names the file at fault.
    bool convert(const std::vector<std::string>& files, std::string& error);

    // Valid after convert().
    const DataTreeWriter& writer() const { return *_writer; }
    unsigned int channelsCombined() const { return _channels > 1 ? _channels : 0; }
    // What was done to the data's geometry (spacing, flips, resampling, exaggeration), one line
    // each, for the user.
    const std::vector<std::string>& notes() const { return _notes; }
    // What was read past or done against the file or the settings (also logged at WARN), one
    // line each, naming the file.
    const std::vector<std::string>& warnings() const { return _warnings; }
    // The steps' own times (XDMF, the netCDF step dimension's coordinate), one per step and
    // increasing; empty when the files give none for some step, in other units, or not in
    // order. The tree keeps them in its configuration's heading.
    const std::vector<double>& stepTimes() const { return _times; }
    // Their units ("" when the files give none).
    const std::string& stepTimeUnits() const { return _timeUnits; }

    // A single-channel float copy of an image in data units; null with a reason for pixel
    // formats or data types it cannot read.
    static osg::ref_ptr<osg::Image> toScalarFloat(const osg::Image& image, std::string& error);
    // "WxHxD <type>" of an image, for the check that a series is of one size and type.
    static std::string describe(const osg::Image& image);

private:
    bool addStep(const osg::Image& volume, const std::string& file, const std::string& kind,
                 std::string& error);
    // Every file of a series must have the first one's spacing.
    bool checkSpacing(const osg::Vec3d& spacing, const std::string& file, std::string& error);
    void note(const std::string& text);
    // Whether float holds the spacing and the box, with the z spacing exaggerated.
    bool fitsFloat(float exaggeration, std::string& error) const;
    void warn(const std::string& text);
    // An input must be a regular file outside the tree that is being replaced.
    bool checkInput(const std::string& file, std::string& error) const;
    // Why a file could not be read, as its reader said.
    static std::string readFailure(const std::string& file, const osgDB::ReaderWriter::ReadResult& result);
    bool cancelled(std::string& error) const;
    // One HDF5 dataset as a step; `grid` (may be null) is what an XDMF file says of it.
    bool addHdf5Step(const std::string& file, const std::string& shown, const std::string& dataset,
                     const XdmfDescription::Step* grid, std::string& error);
    // A file of the raw layout as a step.
    bool addRawStep(const std::string& file, std::string& error);
    // One image a scene-graph reader (or the raw layout) gave, as a step.
    bool addImageStep(const osg::Image& image, const std::string& file, std::string& error);

    std::string _out;
    std::string _variable;
    ozmIO::RawLayout _raw;
    Progress _progress;
    const volatile std::sig_atomic_t* _cancel = nullptr;
    const std::atomic<bool>* _cancelRequest = nullptr;
    std::unique_ptr<DataTreeWriter> _writer;
    std::string _firstFile;
    std::string _firstKind;
    unsigned int _channels = 0;
    unsigned int _done = 0;
    unsigned int _total = 0;
    unsigned int _maxSize = 1024;
    std::uint64_t _budget = GridGeometry::DefaultBudget;
    float _exaggeration = 0.f;
    bool _haveSpacing = false;
    osg::Vec3d _spacing{1.0, 1.0, 1.0};
    float _proposedExaggeration = 1.f;
    std::vector<std::string> _notes;
    std::vector<std::string> _warnings;
    std::vector<double> _times;
    std::string _timeUnits;
};

} // namespace ozmTools
