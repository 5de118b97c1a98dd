#pragma once

#include "convert/DataTreeWriter.h"
#include "convert/GridGeometry.h"
#include "convert/NetCdfVolumeSource.h"
#include "convert/XdmfDescription.h"
#include "flow/FlowQuantity.h"
#include "flow/VectorField.h"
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
// image the scene-graph readers accept (with velk's MetaImage, NRRD, NIfTI and VTK image
// readers; the array of a VTK file is chosen by the variable name) and netCDF.
// Every volume becomes a single-channel float volume in data units: integer data keep their
// values (not OpenGL's 0..1 normalisation), several channels become their magnitude, and
// masked points are NaN.
// With quantities to derive, the inputs are a velocity field instead (three netCDF variables,
// files in threes, or files of three channels) and each quantity makes a tree of its own: the
// tree holds one variable.
class VolumeConverter
{
public:
    // Called before each step is read: steps done so far, the total, the file.
    using Progress = std::function<void(unsigned int done, unsigned int total, const std::string& file)>;

    explicit VolumeConverter(std::string outRoot);

    // The netCDF variable, the HDF5 dataset (/GROUP/NAME) or the XDMF attribute.
    void setVariable(const std::string& name) { _variable = name; }
    // Three netCDF variables read as the u, v and w of a velocity field.
    void setVectorVariables(const std::vector<std::string>& names) { _vectorVariables = names; }
    // Files taken three at a time as the u, v and w of one step.
    void setVectorFiles(bool inThrees) { _vectorFiles = inThrees; }
    // The quantities derived from the velocity field: one tree in the output root, or several
    // in sub-folders of it named as the quantities.
    void setDerived(const std::vector<ozmFlow::FlowQuantity::Kind>& kinds) { _derived = kinds; }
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
    // Called once the first step of a series of one tree is written, with the tree's root: the
    // tree can be opened from then on (DataTreeWriter::publish), while the other steps are
    // converted into it. Not called when the tree cannot be shown early.
    using EarlyTree = std::function<void(const std::string& root)>;
    void setEarlyTree(EarlyTree ready) { _earlyTree = std::move(ready); }
    // Polled between steps: when it holds, the conversion stops and the old tree stays.
    void setCancelFlag(const volatile std::sig_atomic_t* flag) { _cancel = flag; }
    // The same for a flag set from another thread.
    void setCancelFlag(const std::atomic<bool>* flag) { _cancelRequest = flag; }

    // The whole conversion; false with a message that names the file at fault. A VTK
    // collection (.pvd) stands for its data sets, in the order of their times, and when all
    // inputs are collections their times become the steps' times (DataTreeWriter::setStepTimes).
    bool convert(const std::vector<std::string>& inputs, std::string& error);

    // Valid after convert().
    const DataTreeWriter& writer() const { return *_writers.front(); }
    // One tree per derived quantity, in the order asked for (one without quantities).
    std::size_t treeCount() const { return _writers.size(); }
    const DataTreeWriter& writer(std::size_t tree) const { return *_writers[tree]; }
    const std::vector<ozmFlow::FlowQuantity::Kind>& derived() const { return _derived; }
    // The derived quantity's units where the inputs name them, else "".
    std::string derivedUnits(std::size_t tree) const;
    unsigned int channelsCombined() const { return _channels > 1 ? _channels : 0; }
    // What was done to the data's geometry (spacing, flips, resampling, exaggeration), one line
    // each, for the user.
    const std::vector<std::string>& notes() const { return _notes; }
    // What was read past or done against the file or the settings (also logged at WARN), one
    // line each, naming the file.
    const std::vector<std::string>& warnings() const { return _warnings; }
    // The steps' own times (XDMF, the netCDF step dimension's coordinate, WRF's Times), one per step and
    // increasing; empty when the files give none for some step, in other units, or not in
    // order. The tree keeps them as its step times.
    const std::vector<double>& stepTimes() const { return _times; }
    // Their units ("" when the files give none).
    const std::string& stepTimeUnits() const { return _timeUnits; }

    // The volumes of a file that a variable name chooses between: a netCDF file's volume
    // variables, an HDF5 file's datasets of three dimensions, an XDMF grid's attributes, a VTK
    // image's point data arrays (of a collection, its first data set's).
    // False (and `error`) for a file of another kind or one that cannot be listed.
    static bool listVariables(const std::string& file,
                              std::vector<NetCdfVolumeSource::VolumeVariable>& variables, std::string& error);

    // A single-channel float copy of an image in data units; null with a reason for pixel
    // formats or data types it cannot read.
    static osg::ref_ptr<osg::Image> toScalarFloat(const osg::Image& image, std::string& error);
    // "WxHxD <type>" of an image, for the check that a series is of one size and type.
    static std::string describe(const osg::Image& image);

private:
    // The inputs with each collection replaced by its data sets; their times when all are
    // collections, else none.
    bool expandCollections(const std::vector<std::string>& files, std::vector<std::string>& steps,
                           std::vector<double>& times, std::string& error) const;
    // Every step of a series must be of the first one's size and type.
    bool sameKind(const std::string& file, const std::string& kind, std::string& error);
    bool addStep(const osg::Image& volume, const std::string& file, const std::string& kind,
                 std::string& error);
    // Derives each quantity of one step into its tree.
    bool addVectorStep(const ozmFlow::VectorField& field, const std::string& file, const std::string& kind,
                       std::string& error);
    // Appends a netCDF file's step times to those of the files before; `timed` falls when the
    // file has none for every step or they are in other units or another calendar.
    void addNetCdfTimes(const NetCdfVolumeSource& source, const std::string& file, std::vector<double>& times,
                        std::string& units, std::string& calendar, bool& timed);
    // A netCDF file's three velocity variables, step by step.
    bool convertVectorNetCdf(const std::string& file, unsigned int steps, std::string& error);
    // An image file as the readers give it (a VTK file's array chosen by the variable name);
    // null with the reader's reason.
    osg::ref_ptr<osg::Image> readImageFile(const std::string& file, std::string& error) const;
    // Notes the spacing and orientation an image was read with; false when its spacing differs
    // from the first file's.
    bool noteGeometry(const osg::Image& image, const std::string& file, std::string& error);
    // The checks and notes of a netCDF file's grid; false when it cannot be converted.
    bool checkGrid(const NetCdfVolumeSource& source, const GridGeometry& grid, const std::string& file,
                   std::string& error);
    // A file of three channels as one step of a velocity field.
    bool convertVectorImage(const std::string& file, std::string& error);
    // Three files of one channel each as the u, v and w of one step.
    bool convertVectorFiles(const std::string& u, const std::string& v, const std::string& w,
                            std::string& error);
    // The output roots: one per tree.
    std::vector<std::string> roots() const;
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
    // The configuration's heading of tree `tree`: the inputs and what was read of them.
    std::string description(std::size_t tree) const;
    // The tree after its first step, for _earlyTree.
    void publishEarly();
    // One HDF5 dataset as a step; `grid` (may be null) is what an XDMF file says of it.
    bool addHdf5Step(const std::string& file, const std::string& shown, const std::string& dataset,
                     const XdmfDescription::Step* grid, std::string& error);
    // A file of the raw layout as a step.
    bool addRawStep(const std::string& file, std::string& error);

    std::string _out;
    std::string _variable;
    ozmIO::RawLayout _raw;
    Progress _progress;
    EarlyTree _earlyTree;
    std::vector<std::string> _inputs;
    const volatile std::sig_atomic_t* _cancel = nullptr;
    const std::atomic<bool>* _cancelRequest = nullptr;
    std::vector<std::string> _vectorVariables;
    bool _vectorFiles = false;
    std::vector<ozmFlow::FlowQuantity::Kind> _derived;
    std::string _velocityUnits;
    // The scalar variable read and its units, where the files name them.
    std::string _scalarVariable;
    std::string _scalarUnits;
    std::string _lengthUnits;
    std::vector<std::unique_ptr<DataTreeWriter>> _writers;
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
