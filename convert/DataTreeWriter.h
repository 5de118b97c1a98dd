#pragma once

#include "ozmUtil/SafeFileWriter.h"

#include <osg/Image>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osg/ref_ptr>

#include <array>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ozmTools {

// Writes a complete data tree that the viewer opens with FARROW_FILE_PATH=root:
//   root/osgVelk/config/velk.ozmConf      configuration
//   root/osgVelk/images/flow.osgb         static volume (static trees)
//   root/osgVelk/images/flow.bricks/      ... or the static volume as a brick store
//   root/osgVelk/images/histogram.osgb    512-bin histogram over all volumes
//   root/osgVelk/osgQuillOut/flow_NNNN.osgb  one volume per step (series)
//   root/osgVelk/shader/*.vsh|*.fsh       copies of the ray-casting shaders
// Usage: prepare(), addVolume() once (static) or once per step (series), finish().
// The tree is built beside the target (root/.osgVelk-new-XXXXXX) and takes the place of
// root/osgVelk only when finish() succeeds; until then an earlier tree stays as it was, and a
// writer destroyed before that removes what it built. Every file is written whole or not at
// all and every write is checked (a full disk fails the run, naming the file and the system's
// reason). No number that is not finite in float goes into the configuration.
// Volumes are single-channel GL_FLOAT images; NaN voxels are masked points, left out of the
// data range and the histogram.
class DataTreeWriter
{
public:
    static constexpr int HistogramBins = 512;

    DataTreeWriter(std::string root, bool series);
    ~DataTreeWriter();
    DataTreeWriter(const DataTreeWriter&) = delete;
    DataTreeWriter& operator=(const DataTreeWriter&) = delete;

    // Creates the directories. False with a reason when the root cannot be written.
    bool prepare(std::string& error);

    // Writes one volume (the static volume, or the next step of a series) and adds it to the
    // data range. Every volume of a tree must have the first one's size.
    bool addVolume(const osg::Image& volume, std::string& error);

    // The static volume as a brick store instead (a volume of any size): the caller writes the
    // store into stagedBrickStorePath() after prepare() and hands over what it counted; the
    // histogram is the store's, over [dataMin, dataMax].
    std::string stagedBrickStorePath() const;
    bool addBrickStore(const std::array<int, 3>& dims, bool hasRange, float dataMin, float dataMax,
                       unsigned long long masked, const std::vector<double>& histogram, std::string& error);
    static const char* brickStoreName();

    // Makes a series usable before it is finished, once its first volume is written: the tree
    // as finish() writes it, but for `steps` steps and with the range and histogram of the
    // volumes written so far, appears at dataRoot() (a link to the tree being built) with
    // ozmUtil::RingCallback::writingMarkerName() beside the step files, so that a viewer waits
    // for the steps still to come. Each later volume appears whole when it is written; finish()
    // writes the range and histogram of all of them and leaves the tree as one written in one
    // go. False (and nothing shown) when a tree is in the way at dataRoot() already.
    bool publish(unsigned int steps, std::string& error);

    // Writes the histogram, the configuration and the shaders (copied from shaderSourceDir()),
    // then puts the new tree in place of the old one.
    bool finish(std::string& error);

    // Where the shaders are copied from; defaults to defaultShaderDir().
    void setShaderSourceDir(const std::string& dir) { _shaderDir = dir; }
    // $VELK_DATA_ROOT/shader when set, else <directory of the executable>/share/velk/shader.
    static std::string defaultShaderDir();
    // Names of shader files that were missing at finish() (a warning, not an error).
    const std::vector<std::string>& missingShaders() const { return _missingShaders; }

    void setStepDuration(float seconds) { _stepDuration = seconds; }
    void setPreloadTime(float seconds) { _preloadTime = seconds; }
    // Distance between voxel centres along x, y, z (any unit, one for all three); cubes by
    // default. The box's proportions are dimensions times spacing.
    void setSpacing(const osg::Vec3d& spacing) { _spacing = spacing; }
    const osg::Vec3d& spacing() const { return _spacing; }
    // Factor on the z spacing, for volumes far thinner than they are wide (1: none).
    void setVerticalExaggeration(float factor) { _exaggeration = factor; }
    float verticalExaggeration() const { return _exaggeration; }
    // The data's own time of each step, in `units` ("days since 2000-01-01", "s", "") and a
    // CF calendar name ("" for the standard one): written when there is one for every volume.
    void setStepTimes(const std::vector<double>& times, const std::string& units, const std::string& calendar)
    {
        _stepTimes = times;
        _stepTimeUnits = units;
        _stepTimeCalendar = calendar;
    }
    // A free text that heads the configuration (where the data came from).
    void setDescription(const std::string& text) { _description = text; }
    // The quantity the volumes hold ("speed", "vorticity") and its units ("" when unknown):
    // written only when a quantity is given, for the viewer's legend and title.
    void setQuantity(const std::string& name, const std::string& units)
    {
        _quantity = name;
        _quantityUnits = units;
    }
    // What the viewer's Data panel shows of the source, kept as keys of the configuration
    // (each left out when empty): the first file, its size and type, the variable and its
    // units, and what the conversion did to the data's geometry, a line each.
    struct SourceFacts
    {
        std::string file;
        std::string type;
        std::string variable;
        std::string units;
        std::vector<std::string> notes;
    };
    void setSourceFacts(SourceFacts facts) { _sourceFacts = std::move(facts); }
    // What puts the bytes of every file into it (::write by default; see SafeFileWriter).
    void setWriteFunction(ozmUtil::SafeFileWriter::WriteFunction write) { _write = std::move(write); }

    // Results, valid after finish() (range and counts also after each addVolume()).
    float dataMin() const { return _dataMin; }
    float dataMax() const { return _dataMax; }
    unsigned int stepCount() const { return static_cast<unsigned int>(_volumeFiles.size()); }
    std::array<int, 3> dimensions() const { return _dims; }
    unsigned long long maskedCount() const { return _masked; }
    // The mean of the values that are numbers; false when there is none (or, for a brick
    // store, when it was not counted).
    bool mean(double& value) const;
    const std::vector<float>& histogram() const { return _histogram; }
    float histogramMax() const { return _histMax; }

    std::string dataRoot() const; // root/osgVelk, where the tree is once finished
    std::string configPath() const;
    std::string volumePath(unsigned int step) const;

    // Histogram rules, public so that tests and the converter share them.
    // Bin of value v in [lo, hi] (hi falls into the last bin); -1 for NaN or outside.
    static int binOf(float v, float lo, float hi);
    // The range of a tree whose values are all `v`: [v, v + step] with a step that float can
    // still tell from v (1, or a relative step for large values).
    static void constantRange(float v, float& lo, float& hi);
    // A line of text as it may stand in a TOML comment: valid UTF-8 without control
    // characters; anything else is written as \xNN.
    static std::string commentText(const std::string& line);

    // Height that maps onto the top of the editor: the largest bin apart from the tallest
    // (the background of most flow fields), so the rest of the silhouette stays visible.
    static float informativeMax(const std::vector<float>& histogram);

private:
    bool writeHistogram(std::string& error);
    bool writeConfig(std::string& error);
    void writeSourceFacts(std::ostream& c) const;
    bool copyShaders(std::string& error);
    bool commit(std::string& error);
    // The range the configuration and histogram are written with: the one of the values seen,
    // widened for a constant tree, [0, 1] for one without values.
    void shownRange(float& lo, float& hi) const;
    // Where a file of the tree is written while it is built.
    std::string stagePath(const std::string& relative) const;
    std::string stagedVolumePath(unsigned int step) const;
    bool writeImage(const osg::Image& image, const std::string& path, std::string& error) const;

    std::string _root;
    bool _series;
    std::string _stage; // the tree being built; empty before prepare() and after finish()
    std::string _shaderDir;
    std::string _description;
    std::string _quantity;
    std::string _quantityUnits;
    float _stepDuration = 0.2f;
    float _preloadTime = 0.5f;
    osg::Vec3d _spacing{1.0, 1.0, 1.0};
    float _exaggeration = 1.f;
    std::vector<double> _stepTimes;
    std::string _stepTimeUnits;
    std::string _stepTimeCalendar;

    std::vector<std::string> _volumeFiles;
    unsigned int _announcedSteps = 0; // the configuration's step count while published early
    bool _published = false;          // dataRoot() links to the stage
    bool _brickStore = false;
    std::array<int, 3> _dims{{0, 0, 0}};
    bool _haveRange = false;
    float _dataMin = 0.f;
    float _dataMax = 1.f;
    unsigned long long _masked = 0;
    // The sum and the count of the finite values, for the mean.
    double _sum = 0.0;
    unsigned long long _summed = 0;
    SourceFacts _sourceFacts;
    std::vector<float> _histogram;
    float _histMax = 1.f;
    std::vector<std::string> _missingShaders;
    ozmUtil::SafeFileWriter::WriteFunction _write;
};

} // namespace ozmTools
