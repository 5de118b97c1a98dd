#pragma once

#include "ozmUtil/RingCallback.h"
#include "ozmUtil/SimulationStamp.h"
#include "shader/ShaderConstants.h"
#include "streaming/RingReadCallback.h"
#include "streaming/StreamStatistics.h"

#include <osg/FrameStamp>
#include <osg/Node>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>
#include <osg/Texture3D>
#include <osg/observer_ptr>
#include <osg/ref_ptr>
#include <osgDB/ImagePager>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace RayCaster {

// Update callback of the volume's Geode in time-series mode: keeps a ring of 3D textures
// filled with steps step .. step + N - 1 of the simulation clock (round to the first steps
// when the clock loops, held at the last one when it does not), binds them to the texture
// units of textureUnit(0 .. N - 1) (unit 0 the current step, unit 1 the next) and sets
// "timeBetweenSteps". A texture is only ever bound at a position when it holds that
// position's step: while the file of the current or the next step has not arrived, the
// clock is held at the start of the step (in real-time mode the step is skipped instead).
//
// Starting a series reads nothing on the calling thread: layOut() gives the slots their files
// and textures of no size yet, and the first files come through the pager like every later
// one. The first image that arrives sizes every slot's texture; until the first picture can be
// drawn, hasPicture() is false and the volume must not be drawn (RingCullCallback).
class RingTexture3DCallback : public osg::NodeCallback, public ozmUtil::RingCallback
{
public:
    RingTexture3DCallback();
    RingTexture3DCallback(const RingTexture3DCallback&, const osg::CopyOp&);

    const char* libraryName() const override { return "RayCaster"; }
    const char* className() const override { return "RingTexture3DCallback"; }
    bool isSameKindAs(const osg::Object* obj) const override
    {
        return dynamic_cast<const RingTexture3DCallback*>(obj) != nullptr;
    }
    osg::Object* cloneType() const override { return new RingTexture3DCallback(); }
    osg::Object* clone(const osg::CopyOp&) const override { return new RingTexture3DCallback(); }

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
    virtual bool setupImage(osg::Image* image, unsigned int slot);

    // layOut(), then the first _ringSize files read at once on the calling thread and handed to
    // their slots, as a ring that has streamed them. For callers that want the ring full before
    // they go on; a viewer uses layOut().
    bool init() override;
    // The slots, their textures (no size yet) and the reads' bookkeeping; reads nothing.
    bool layOut() override;
    void clear() override;

    // A slot's texture, sized by image `index` of the sequence when it is there, else of no
    // size until the first image arrives.
    osg::Texture3D* createTexture3D(unsigned int index);
    // Throws std::out_of_range for a slot past the end.
    osg::ref_ptr<osg::Texture3D> getTexture(unsigned int slot);

    // Texture unit of ring position k (k = 0 the current step): the units from 0 up, passing
    // over the transfer-function texture's.
    static unsigned int textureUnit(unsigned int k) { return k < Shader::kSeriesTfUnit ? k : k + 1; }

    // Steps whose file failed to read or did not arrive in time: reported once and left out
    // of the series (the clock goes past them) until the file turns up after all.
    const std::set<unsigned int>& getSkippedSteps() const { return _skippedSteps; }

    // The steps whose images the ring's textures hold: what can be shown without a read. Like
    // the statistics, it reads what the update traversal writes, so it is for the thread that
    // runs the viewer's frames (the update traversal runs inside frame(), whatever the
    // threading model; only cull and draw move to threads of their own).
    std::set<unsigned int> getResidentSteps() const;

    // What the ring has done since init(), for a viewer to show; see StreamStatistics.
    StreamStatistics getStatistics() const;
    // Counts the images handed to slots: a slot's texture changes its content under the same
    // binding, which whoever redraws on demand must see.
    unsigned int getImagesTaken() const { return _imagesTaken; }

    // The simulation clock the ring follows, and holds at a step whose files have not come:
    // the view's frame stamp. The ring is updated only by traversals with that frame stamp;
    // without a clock it stays as it is.
    void setClock(ozmUtil::SimulationStamp* clock);
    ozmUtil::SimulationStamp* getClock() const;

    // A monotonic wall clock in seconds for the waits; replaceable so tests can drive it.
    using WallClock = std::function<double()>;
    void setWallClock(WallClock clock);

    // Whether the first picture can be drawn: the current step's image is in its slot and bound.
    // Before that the textures have no size or no content.
    bool hasPicture() const { return _pictureShown; }
    // Whether the textures have been sized by a first image.
    bool isSized() const { return _sized; }

    // Called once per layOut() with the first image that arrives, once it has sized the
    // textures: the place for checks of the series against its first file.
    using FirstImageCheck = std::function<void(const osg::Image& image)>;
    void setFirstImageCheck(FirstImageCheck check) { _firstImageCheck = std::move(check); }
    // Called with every image that fits the series as it is taken for its slot, the first one
    // (after the first-image check) included: the place for checks of a step against the first.
    using ImageCheck = std::function<void(const osg::Image& image)>;
    void setImageCheck(ImageCheck check) { _imageCheck = std::move(check); }

    // Wall-clock seconds a file may take, from the moment its slot wants it, before it is
    // reported and its step skipped ("FLOWFIELD_LOAD_TIMEOUT"). A file that fails to read
    // is skipped at once.
    double _fileWaitLimit;

protected:
    ~RingTexture3DCallback() override;

    // Reports the file of a step once, in one line (`cause` when given, the reader's reason when
    // its read failed, else that it did not come in time), and leaves the step out of the series.
    void skipStep(unsigned int file, const std::string& cause = std::string());
    // Gives every slot's texture the size and format of `image` and runs the first-image check.
    void sizeTextures(const osg::Image& image);
    // The update proper; operator() adds the traversal of the node's children.
    void updateRing(osg::Node* node, osg::NodeVisitor* nv);
    // The file that follows `file` in the series, skipped steps left out: `file` itself when
    // there is none (the end of a series that does not loop, or nothing else left).
    unsigned int nextFile(unsigned int file, bool looping) const;
    // Takes the image of slot s's file from the image sequence, if it is there, as the slot's
    // pending image. Never waits.
    void takeImage(unsigned int s);
    // Asks the pager for the files of slots that the image sequence has not asked for.
    void requestMissing(osgDB::ImagePager& pager, const osg::FrameStamp& stamp);
    // Hands the pending image of slot s to its texture; false when that fails.
    bool commit(unsigned int s);
    // Gives up the files that failed to read or took longer than _fileWaitLimit.
    void checkWaits();
    // Whether the failed read of `file` is of a file still to come: its tree is still being
    // written (writingMarkerName() beside it) or it has changed since.
    bool isStillComing(unsigned int file) const;
    // Lets the skipped steps the clock has gone past since the last update have their files
    // read again, once a pass: a file that did not fit may have been replaced since.
    void retryPassedSteps(unsigned int step, bool looping);
    // Counts the steps the clock goes past without their being drawn; none when it was `moved`
    // there by hand.
    void noteClockStep(unsigned int step, bool looping, bool moved);
    // Whether an image has the size and format of the ring's textures.
    bool fitsSeries(const osg::Image& image) const;
    // Counts the bytes of the images that reached their textures since the last update.
    void countUploads();

    std::vector<osg::ref_ptr<osg::Texture3D>> _textures;
    unsigned int _lastStep;

    // Per slot: the file whose image its texture holds (-1: none), an image that has arrived
    // for it but waits to be handed over (while the slot is still drawn), the wall-clock time
    // at which it began to wait for its file (< 0: it does not), and whether the bytes of its
    // image were counted as uploaded.
    std::vector<int> _residentFile;
    std::vector<osg::ref_ptr<osg::Image>> _pending;
    std::vector<double> _waitSince;
    std::vector<bool> _uploadCounted;
    // Slot bound at each ring position, for as long as a binding is kept.
    std::vector<unsigned int> _bound;
    std::set<unsigned int> _skippedSteps;
    std::set<unsigned int> _reported; // files whose step was reported as skipped
    // The pixel format and type of the image that sized the textures, and the files reported
    // for storing theirs otherwise (they still play: the upload converts them).
    GLenum _seriesPixelFormat = 0;
    GLenum _seriesDataType = 0;
    std::set<unsigned int> _typeReported;

    osg::ref_ptr<RingReadCallback> _reader;
    // The image sequence's own time, in the middle of the ring's current step, and the visitor
    // that hands it over with the pager.
    osg::ref_ptr<osg::FrameStamp> _sequenceStamp;
    osg::ref_ptr<osg::NodeVisitor> _sequenceVisitor;
    osg::observer_ptr<ozmUtil::SimulationStamp> _clock;
    WallClock _wallClock;
    bool _holding;              // this ring holds the clock
    bool _firstDrawPending;     // the first picture has not been drawn yet
    bool _pictureShown = false; // the first picture is bound
    bool _sized = false;        // the textures have the size of the series
    // Until every slot has held an image once (the files the series starts with, read one after
    // the other), the waits have no time limit: only a failed read gives a file up.
    bool _filling = false;
    FirstImageCheck _firstImageCheck;
    ImageCheck _imageCheck;

    // Statistics.
    double _startWall;
    unsigned long _stepsShown, _stepsWaited, _stepsSkipped, _stepsGivenUp;
    double _bytesUploaded;
    int _clockStep;               // the clock's step at the last update (series end limited), -1 before
    unsigned long _seekCount = 0; // the clock's seeks at the last update
    bool _clockStepShown;
    int _shownStep;
    unsigned int _imagesTaken = 0;
    bool _realTime;
};

} // namespace RayCaster
