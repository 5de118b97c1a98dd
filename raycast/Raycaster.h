#pragma once

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Matrixf>
#include <osg/Program>
#include <osg/Referenced>
#include <osg/StateSet>
#include <osg/Texture1D>
#include <osg/Texture2D>
#include <osg/Texture3D>
#include <osg/Uniform>
#include <osg/Vec3f>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include "raycast/ClipRegion.h"
#include "raycast/SlicePlanes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ozmConf {
class Configuration;
}

namespace RayCaster {

class BrickMap;
class RingTexture3DCallback;

// The scene that draws the volume: one Geode whose only drawable is the bounding cube, with
// the ray-casting program, the volume and transfer-function textures, the uniforms and the
// blending state on its state set. The whole scene is built in the constructor.
class Raycaster : public osg::Referenced
{
public:
    // The data tree is the one FARROW_FILE_PATH names.
    Raycaster(ozmConf::Configuration* config, float isoValue);
    // The data tree at `dataRoot` ("" for relative data paths).
    Raycaster(ozmConf::Configuration* config, float isoValue, const std::string& dataRoot);

    osg::Node* getRootNode();
    bool isValid() const;

    // Transfer function: a 512-entry RGBA table shown by the transfer-function image.
    void resetTransferFunction();
    // The image refers to `rgba` (at least 2048 bytes) without copying or owning it.
    void setTransferFunction(unsigned char* rgba);
    void setTransferFunctionSize(int bytes);

    // Lighting of the samples by the data gradient (key "RAYCASTER_LIGHTING", on by default);
    // off draws the unlit, faster picture.
    void setLighting(bool on);
    bool getLighting() const { return _lighting; }
    // Sample spacing in multiples of the finest voxel side (1: full quality; more while the
    // view moves). The unlit march of a translucent table steps kSegmentSteps times as far,
    // through the table integrated over each segment.
    static constexpr float kInteractiveStepScale = 2.f;
    static constexpr int kSegmentSteps = 2;
    // From this step scale on, the picture is a moving view's, drawn with fewer reads: a single
    // volume large enough from its copy at half the resolution (and that copy's gradient), so
    // the view reads what fits in the caches; a series' lit samples by forward differences.
    static constexpr float kQuickStepScale = 2.f;
    void setStepScale(float scale);
    float getStepScale() const { return _stepScale; }
    // Counts the changes that alter the picture from the same camera (table, lighting, step),
    // so a viewer can tell whether a frame would draw the same picture again.
    unsigned int getChangeCount() const;

    // What of the volume is drawn (all of it by default). While anything is cut away the rays
    // are cut to the box and the plane's kept side, by programs that differ from the others
    // only in that; the whole volume draws with those others, exactly as without a clip.
    void setClip(const ClipRegion& clip);
    const ClipRegion& getClip() const { return _clip; }
    bool drawsClipped() const;
    // False for the shaders of a tree written before clipping, which draw the whole volume.
    bool canClip() const { return !_clippedPrograms.empty(); }
    // The volume's size in voxels and the data's voxel spacing (without the vertical
    // exaggeration; ones when neither the file nor the configuration gives one), which place the
    // clip box in voxel indices and data coordinates.
    const osg::Vec3f& getVolumeDims() const { return _volumeDims; }
    const osg::Vec3f& getDataSpacing() const { return _dataSpacing; }

    // The slice planes through the volume (null when the scene was not built); none is shown
    // at first.
    SlicePlanes* getSlices() const { return _slices.get(); }
    // The file of the volume on screen (a series: of the step the clock shows), where a view
    // of its values reads them: the textures keep no copy.
    std::string getShownFile() const;
    // The reader options the volume was read with (a brick store's level; null for a series).
    const osgDB::Options* getVolumeOptions() const { return _volumeOptions.get(); }
    // A single volume's values as loaded, kept on the CPU after the upload for what reads them
    // there (the probe under the cursor); null for a series and for a volume of more than
    // getKeptValuesLimit() bytes, whose values are read from getShownFile() when they are needed.
    const osg::Image* getVolumeImage() const { return _volumeImage.get(); }
    static constexpr std::uint64_t kKeptValuesBytes = 256ull << 20;
    // The bytes above which a volume's values are not kept (kKeptValuesBytes; tests lower it).
    static void setKeptValuesLimit(std::uint64_t bytes);
    static std::uint64_t getKeptValuesLimit();
    // What the volume's textures take on the GPU, in bytes: the volume (a series: each slot of
    // its ring), its gradient, the copies for a moving view and the brick map, as allocated.
    std::uint64_t getTextureBytes() const;
    // The data range the table spans (FLOWFIELD_DATA_MIN and MAX as the shaders have them).
    void getDataRange(float& lo, float& hi) const;

    // Read access for tools and tests.
    const osg::Vec3f* getExtents() const { return _extents.get(); }
    osg::Texture3D* getVolumeTexture() const { return _volumeTexture.get(); }
    // The volume at half the resolution and its gradient (null when the volume is too small to
    // need them, and for a series).
    osg::Texture3D* getCoarseVolumeTexture() const { return _coarseVolumeTexture.get(); }
    osg::Texture3D* getCoarseGradientTexture() const { return _coarseNormalTexture.get(); }
    // Whether the next frames draw from the coarse copy.
    bool drawsCoarse() const { return _drawsCoarse; }
    osg::Texture1D* getTransferFunctionTexture() const { return _tfTexture.get(); }
    // What the shaders derive from the volume and the table (null for a series' gradient
    // and bricks, which the series program computes itself or does without).
    osg::Texture3D* getGradientTexture() const { return _normalTexture.get(); }
    osg::Texture3D* getBrickTexture() const { return _brickTexture.get(); }
    osg::Image* getStepTableImage() const { return _stepTableImage.get(); }
    // The table integrated over the unlit march's segments; filled while that march is drawn.
    osg::Image* getSegmentTableImage() const { return _segmentTableImage.get(); }
    // The program that draws: lit (for a moving view of a series, with the cheaper gradient),
    // unlit sample by sample (a table with opaque entries, which are surfaces), or unlit by
    // segments.
    osg::Program* getProgram() const { return _program.get(); }
    bool drawsSegments() const;
    osg::Image* getTransferFunctionImage() const { return _tfImage.get(); }
    RingTexture3DCallback* getRingCallback() const { return _ringCallback.get(); }
    const std::string& getBasePath() const { return _basePath; }
    bool isSingleVolume() const { return _singleVolume; }

protected:
    ~Raycaster() override;

    bool buildScene();
    osg::Texture3D* loadVolumeTexture(const std::string& path);
    osg::Texture1D* createTransferFunctionTexture();
    bool setupStaticProgram(osg::StateSet* stateSet);
    bool createRingTexture3D(const std::string& dir, osg::ref_ptr<RingTexture3DCallback>& callback);
    bool setupAnimationProgram(osg::StateSet* stateSet);
    osg::Geometry* createBoundingCube();

    // Shader-file procedure shared by both programs: attaches a program built from the two
    // files under the base path; false (program removed) when a file is not found or cannot
    // be read.
    bool attachProgram(osg::StateSet* stateSet, const std::string& vertexFile,
                       const std::string& fragmentFile);
    osg::Matrixf world2Tex() const;
    // The voxel spacing times the vertical exaggeration, one rule for a single volume and a
    // series: the configuration's spacing, else the spacing `image` (the volume, or a series'
    // first step; null before it has arrived) carries from its file, else cubes. The keys are
    // read, and a bad one reported, once.
    osg::Vec3f worldScale(const osg::Image* image);
    void readShapeKeys(const osg::Vec3f& fileSpacing);
    // Extents from the size in voxels and the spacing of `image`: largest side 1.
    void setExtents(const osg::Vec3f& dims, const osg::Image* image);
    // A series' box is laid out before any step is read; its first step, once there, gives the
    // spacing, and the box, its texture mapping and the sample spacing follow it.
    void fitSeriesBox(const osg::Image& first);
    // A later step whose file gives another spacing than the first's is drawn in the first's box.
    void checkStepSpacing(const osg::Image& image);
    void warnAboutDataRange() const;
    // What the shaders take from the table instead of computing it per sample: the table
    // corrected for the step, integrated over segments (at `segmentUnit`), and the bricks it
    // shows.
    void createStepTable(osg::StateSet* stateSet, unsigned int unit, unsigned int segmentUnit);
    void updateDerivedTables();
    // Picks the program for the lighting and the table, and fills the segment table when that
    // program draws.
    void selectProgram();
    // Binds the full or the coarse volume for the step scale and sets the shaders' step.
    void applyStepScale();
    // The copy at half the resolution and its gradient, for a moving view.
    void createCoarseVolume(const osg::Image& volume, float range);
    // The raw value's mapping onto the table's texture coordinate.
    void addDataMapping(osg::StateSet* stateSet);
    // The clip's uniforms, and for each program the one that clips.
    void addClip(osg::StateSet* stateSet);

    osg::ref_ptr<osg::Geode> _rootNode;
    std::string _basePath;
    float _isoValue;
    bool _valid;
    bool _singleVolume;
    std::unique_ptr<osg::Vec3f> _extents;
    ozmConf::Configuration* _config;
    osg::ref_ptr<osg::Texture3D> _volumeTexture;
    osg::ref_ptr<osg::Image> _volumeImage;
    osg::ref_ptr<RingTexture3DCallback> _ringCallback;
    int _tfByteSize;
    int _tfWidth;
    osg::ref_ptr<osg::Image> _tfImage;
    osg::ref_ptr<osg::Texture1D> _tfTexture;
    osg::ref_ptr<osg::Uniform> _dataMin;
    osg::ref_ptr<osg::Uniform> _dataMax;

    // Storage of the default table; the image refers to it without owning it.
    std::vector<unsigned char> _defaultTable;

    bool _lighting;
    float _stepScale;
    // The finest voxel side in box units: the sample spacing at full quality.
    float _baseStep;
    unsigned int _changeCount;
    osg::ref_ptr<osg::Image> _stepTableImage;
    osg::ref_ptr<osg::Texture1D> _stepTableTexture;
    osg::ref_ptr<osg::Uniform> _stepScaleUniform;
    osg::ref_ptr<osg::Texture3D> _normalTexture;
    osg::ref_ptr<osg::Texture3D> _brickTexture;
    std::unique_ptr<BrickMap> _brickMap;
    osg::ref_ptr<osg::StateSet> _stateSet;
    osg::ref_ptr<osg::Program> _shadedProgram;
    osg::ref_ptr<osg::Program> _unshadedProgram;
    osg::ref_ptr<osg::Program> _segmentProgram;
    // A series' lit program for a moving view (null for a single volume).
    osg::ref_ptr<osg::Program> _quickProgram;
    osg::ref_ptr<osg::Program> _program;
    // Each program's clipping twin, by the program it is made from.
    std::map<const osg::Program*, osg::ref_ptr<osg::Program>> _clippedPrograms;
    // The warning that the shaders cannot clip is given once.
    bool _clipRefused = false;
    ClipRegion _clip;
    osg::ref_ptr<osg::Uniform> _clipBoxMin;
    osg::ref_ptr<osg::Uniform> _clipBoxMax;
    osg::ref_ptr<osg::Uniform> _clipPlane;
    osg::Vec3f _dataSpacing{1.f, 1.f, 1.f};
    osg::ref_ptr<osg::Image> _segmentTableImage;
    osg::ref_ptr<osg::Texture2D> _segmentTableTexture;
    // The segment table is out of date (table or step changed since it was filled).
    bool _segmentTableStale = true;
    bool _opaqueTable = false;
    osg::ref_ptr<osg::Texture3D> _coarseVolumeTexture;
    osg::ref_ptr<osg::Texture3D> _coarseNormalTexture;
    // The full volume's finest voxel side over the coarse one's.
    float _coarseStepRatio = 1.f;
    bool _drawsCoarse = false;
    // The full volume's size in voxels (a series': the configuration's).
    osg::Vec3f _volumeDims;
    osg::ref_ptr<osg::Geometry> _boundingCube;
    osg::ref_ptr<SlicePlanes> _slices;
    std::string _volumeFile;
    osg::ref_ptr<const osgDB::Options> _volumeOptions;
    osg::ref_ptr<osg::Uniform> _world2Tex;
    // The box's keys as read once: the configuration's spacing (when valid) and the factor on z.
    bool _shapeKeysRead = false;
    bool _hasKeySpacing = false;
    osg::Vec3f _keySpacing;
    float _exaggeration = 1.f;
    // A series' first step: whether its file gave a spacing, which, and whether a step of
    // another spacing has been reported.
    bool _firstHasSpacing = false;
    osg::Vec3d _firstSpacing;
    bool _stepSpacingReported = false;
};

} // namespace RayCaster
