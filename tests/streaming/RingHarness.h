#pragma once

#include "TestTree.h"

#include "ozmUtil/SimulationStamp.h"
#include "streaming/RingTexture3DCallback.h"

#include <osg/Geode>
#include <osgDB/ImagePager>
#include <osgUtil/UpdateVisitor>

#include <functional>
#include <string>
#include <vector>

namespace velktest {

// A numbered series of small volumes on disk, a simulation clock whose time the test sets, a
// real image pager and a Geode carrying a ring callback, driven frame by frame the way the
// viewer drives them (advance the clock, merge the pager, update traversal).
class RingHarness
{
public:
    static constexpr double kStepDuration = 0.1;
    static constexpr int kSize = 8;

    using VolumeMaker = std::function<osg::ref_ptr<osg::Image>(unsigned int step)>;

    // Writes `files` volumes; by default every voxel of file i has the value i.
    // With `loop` the clock starts over after the last step. `stepDuration` is written into
    // the configuration as it is given, and read back as the clock reads it (a float).
    explicit RingHarness(unsigned int files, const VolumeMaker& make = VolumeMaker(), bool loop = false,
                         double stepDuration = kStepDuration);
    ~RingHarness();

    // File name of step i.
    std::string fileName(unsigned int i) const;

    // How the ring starts: laid out as the viewer starts it (its first files come through the
    // pager), or with its first files read at once by init().
    enum class Start { LaidOut, Read };

    // Creates the callback over the series with `ringSize` slots and starts it.
    bool setUp(unsigned int ringSize, double preLoadTime = 0.0, Start start = Start::LaidOut);

    // Frames at simulation time t (the clock runs unless paused or stopped) until the clock
    // is no longer held for a file, the ring has a picture and every slot holds its file or has
    // given it up: what the viewer shows once the data is there. A bounded wait on the pager's
    // thread; a test fails when it is not reached.
    void frame(double t, bool withPager = true);
    // One frame: the clock moves on from where it stands by `seconds` of wall-clock time.
    void tick(double seconds, bool withPager = true);
    // One frame in the middle of step s.
    void frameAtStep(unsigned int s) { frame((s + 0.5) * stamp->getStepDuration()); }

    // The value (file index) of the image held by the slot's texture, or -1.
    float slotValue(unsigned int slot);
    // The value of the image bound to a texture unit of the Geode, or -1.
    float unitValue(unsigned int unit);
    // Pretends every slot has been uploaded, so that slotsToUpload() shows what the next frames
    // handed over.
    void markUploaded();
    std::vector<unsigned int> slotsToUpload();
    // The "timeBetweenSteps" uniform, or NaN when the Geode has none.
    float fraction();

    TestTree tree;
    double now;
    osg::ref_ptr<ozmUtil::SimulationStamp> stamp;
    osg::ref_ptr<osgDB::ImagePager> pager;
    osg::ref_ptr<RayCaster::RingTexture3DCallback> ring;
    osg::ref_ptr<osg::Geode> geode;

private:
    bool settled() const;

    bool withPagerLast = true;
    unsigned int _files;
    unsigned int _frameNumber;
};

} // namespace velktest
