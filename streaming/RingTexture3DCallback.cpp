#include "streaming/RingTexture3DCallback.h"

#include "ozmUtil/SimulationStamp.h"
#include "streaming/RingTex3DSubloadCallback.h"

#include <osg/Geode>
#include <osg/ImageSequence>
#include <osg/Notify>
#include <osg/StateSet>
#include <osgDB/FileNameUtils>
#include <osgDB/ImagePager>
#include <osgDB/Registry>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

// Waiting for files. The image pager's threads read the files and store them straight into the
// image sequence; the update thread only looks whether they are there and never waits for
// them, so the GUI runs at full speed whatever the disk does. The clock waits instead: while
// the file of the current or the next step has not arrived, the clock is held at the start of
// the current step and the picture stays the last correct one; when the file comes, the clock
// goes on from there. No texture is ever bound at a ring position while it holds another step
// than the position's: an image that arrives for a slot that is still drawn waits beside it
// until the new picture is complete (after a jump of the clock), and a next step that is not
// there is replaced by the current one, which the fraction 0 of a held clock shows alone.
// A file that fails to read, or has not come after _fileWaitLimit, is reported once and its
// step is left out: the ring blends into the step after it and the clock goes past it, until
// the file turns up after all. A file still to come is waited for instead, as long as it takes:
// its tree is still being written, or it has changed since its read failed. In real-time mode the clock is
// never held; a step whose file is late is drawn when it comes while it is current, and counted as skipped
// when the clock goes past it without it. No read is made on the update thread itself: a bad file could block
// it (a truncated .osgb can keep a reader busy for minutes).
//
// The end of a looping series. With the clock looping, the step after the last is the first,
// so ring position k holds file (step + k) mod the number of files: at the last step the
// next-step unit holds file 0 and the fraction blends the last step into the first, like any
// other pair, and the wrap moves the ring on by one step, reloading one slot. The image
// sequence then loops too, so that its look-ahead carries on past the last file to the first
// ones and asks for them before the wrap. Without looping the picture stops on the last
// step, and the ring holds the last file in every position past it.

namespace RayCaster {

namespace {

// How far the clock is between `step` and the next one, for the shader's blend.
void setStepFraction(osg::StateSet* stateSet, double t, unsigned int step, double d)
{
    osg::Uniform* fraction = stateSet->getOrCreateUniform("timeBetweenSteps", osg::Uniform::FLOAT);
    fraction->set(static_cast<float>((t - static_cast<double>(step) * d) / d));
}

double steadyNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

RingTexture3DCallback::RingTexture3DCallback()
    : _fileWaitLimit(10.0), _lastStep(0), _reader(new RingReadCallback), _sequenceStamp(new osg::FrameStamp),
      _sequenceVisitor(
          new osg::NodeVisitor(osg::NodeVisitor::UPDATE_VISITOR, osg::NodeVisitor::TRAVERSE_NONE)),
      _wallClock(steadyNow), _holding(false), _startWall(0.0), _stepsShown(0), _stepsWaited(0),
      _stepsSkipped(0), _stepsGivenUp(0), _bytesUploaded(0.0), _clockStep(-1), _clockStepShown(false),
      _shownStep(-1), _realTime(false)
{
}

void RingTexture3DCallback::setClock(ozmUtil::SimulationStamp* clock)
{
    _clock = clock;
}

ozmUtil::SimulationStamp* RingTexture3DCallback::getClock() const
{
    return _clock.get();
}

void RingTexture3DCallback::setWallClock(WallClock clock)
{
    _wallClock = clock ? std::move(clock) : WallClock(steadyNow);
}

RingTexture3DCallback::RingTexture3DCallback(const RingTexture3DCallback&, const osg::CopyOp&)
    : RingTexture3DCallback()
{
}

RingTexture3DCallback::~RingTexture3DCallback()
{
    _textures.clear();
}

bool RingTexture3DCallback::layOut()
{
    if (!RingCallback::layOut()) return false;
    // Textures that never had a size have never been drawn: kept, so that a state set that has
    // bound them already (init() after layOut()) shows what they are given. Any other lay-out
    // starts a fresh ring.
    if (_sized || _textures.size() != _ringSize) {
        _textures.clear();
        for (unsigned int i = 0; i < _ringSize; ++i)
            _textures.emplace_back(createTexture3D(i));
    }
    // The pager reads through the ring's own callback, which counts what it reads.
    osg::ref_ptr<osgDB::Options> options = osgDB::Registry::instance()->getOptions() != nullptr
                                               ? osgDB::Registry::instance()->getOptions()->cloneOptions()
                                               : new osgDB::Options;
    options->setReadFileCallback(_reader.get());
    _imageSequence->setReadOptions(options.get());

    _residentFile.assign(_ringSize, -1);
    _pending.assign(_ringSize, nullptr);
    _waitSince.assign(_ringSize, -1.0);
    _uploadCounted.assign(_ringSize, false);
    _bound.clear();
    _skippedSteps.clear();
    _reported.clear();
    _typeReported.clear();
    _lastStep = 0;
    _holding = false;
    _firstDrawPending = true;
    _pictureShown = false;
    _sized = false;
    _filling = true;
    _startWall = _wallClock();
    _stepsShown = _stepsWaited = _stepsSkipped = _stepsGivenUp = 0;
    _bytesUploaded = 0.0;
    _clockStep = -1;
    _clockStepShown = false;
    _shownStep = -1;
    return true;
}

bool RingTexture3DCallback::init()
{
    // The base reads the first files into the sequence, after this class's layOut().
    if (!RingCallback::init()) {
        _textures.clear();
        return false;
    }
    for (unsigned int i = 0; i < _ringSize; ++i) {
        _slots[i].loaded = false;
        takeImage(i);
        if (!_pending[i].valid() || !commit(i)) {
            clear();
            return false;
        }
        struct stat info;
        if (::stat(_fileNames[i].c_str(), &info) == 0)
            _reader->addBytesRead(static_cast<double>(info.st_size));
    }
    _filling = false;
    // Units 0 and 1 show slots 0 and 1, which hold the first steps, until the first update binds
    // the ring.
    _pictureShown = true;
    return true;
}

void RingTexture3DCallback::clear()
{
    _textures.clear();
    _residentFile.clear();
    _pending.clear();
    _waitSince.clear();
    _uploadCounted.clear();
    _bound.clear();
    _skippedSteps.clear();
    _reported.clear();
    _typeReported.clear();
    _lastStep = 0;
    _pictureShown = false;
    _sized = false;
    RingCallback::clear();
}

osg::Texture3D* RingTexture3DCallback::createTexture3D(unsigned int index)
{
    osg::Image* image = _imageSequence.valid() ? _imageSequence->getImage(index) : nullptr;
    osg::Texture3D* texture = new osg::Texture3D;
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    texture->setInternalFormatMode(osg::Texture::USE_USER_DEFINED_FORMAT);
    if (image != nullptr) {
        texture->setInternalFormat(image->getInternalTextureFormat());
        texture->setTextureSize(image->s(), image->t(), image->r());
    }
    texture->setNumMipmapLevels(1);
    texture->setSubloadCallback(new RingTex3DSubloadCallback(image));
    return texture;
}

void RingTexture3DCallback::sizeTextures(const osg::Image& image)
{
    for (const osg::ref_ptr<osg::Texture3D>& texture : _textures) {
        texture->setInternalFormat(image.getInternalTextureFormat());
        texture->setTextureSize(image.s(), image.t(), image.r());
    }
    _seriesPixelFormat = image.getPixelFormat();
    _seriesDataType = image.getDataType();
    _sized = true;
    if (_firstImageCheck) _firstImageCheck(image);
}

osg::ref_ptr<osg::Texture3D> RingTexture3DCallback::getTexture(unsigned int slot)
{
    return _textures.at(slot);
}

bool RingTexture3DCallback::setupImage(osg::Image* image, unsigned int slot)
{
    if (slot >= _textures.size() || !_textures[slot].valid()) return false;
    auto* upload = dynamic_cast<RingTex3DSubloadCallback*>(_textures[slot]->getSubloadCallback());
    if (upload == nullptr) return false;
    upload->setImage(image);
    return true;
}

void RingTexture3DCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    updateRing(node, nv);
    traverse(node, nv);
}

void RingTexture3DCallback::updateRing(osg::Node* node, osg::NodeVisitor* nv)
{
    ozmUtil::RingCallback::releaseRetired();
    // Set up again on the update thread: nothing is read here.
    if (_initPending && !layOut()) return;

    // The ring's own clock, which it holds while it waits for a file; it is the view's frame
    // stamp, but the visitor hands that out read-only.
    ozmUtil::SimulationStamp* stamp = _clock.get();
    if (stamp == nullptr || nv->getFrameStamp() != stamp ||
        stamp->getState() == ozmUtil::SimulationStamp::STOPPED) {
        return;
    }
    // A paused clock holds the ring, unless it was moved to another step (a seek) or the ring
    // still waits for the files of the step it holds.
    const bool paused = stamp->getState() == ozmUtil::SimulationStamp::PAUSED;
    auto* pager = dynamic_cast<osgDB::ImagePager*>(nv->getImageRequestHandler());
    if (pager == nullptr) return;

    const unsigned int n = _ringSize;
    if (n == 0 || _textures.size() != n || _slots.size() != n || !_imageSequence.valid()) return;
    countUploads();

    // A looping clock plays the last step into the first (see the note at the top).
    const bool looping = stamp->isLooping();
    _realTime = stamp->isRealTime();
    const osg::ImageStream::LoopingMode loopingMode =
        looping ? osg::ImageStream::LOOPING : osg::ImageStream::NO_LOOPING;
    if (_imageSequence->getStatus() != osg::ImageStream::PLAYING) {
        _imageSequence->setMode(osg::ImageSequence::PAGE_AND_DISCARD_USED_IMAGES);
        _imageSequence->setLength(static_cast<double>(stamp->getSequenceLength()));
        _imageSequence->setLoopingMode(loopingMode);
        // Run the sequence on the clock's own time; by default it would count from its first
        // update and then ask for files behind the ring.
        _imageSequence->setReferenceTime(0.0);
        _imageSequence->play();
    } else if (_imageSequence->getLoopingMode() != loopingMode) {
        _imageSequence->setLoopingMode(loopingMode);
    }
    // The sequence finds a time's file by its length: it follows a change of speed.
    if (_imageSequence->getLength() != static_cast<double>(stamp->getSequenceLength())) {
        _imageSequence->setLength(static_cast<double>(stamp->getSequenceLength()));
    }

    const unsigned int files = static_cast<unsigned int>(_fileNames.size());
    const unsigned int last = files - 1;

    const double d = static_cast<double>(stamp->getStepDuration());
    // A skipped file that has turned up after all is part of the series again.
    for (auto it = _skippedSteps.begin(); it != _skippedSteps.end();) {
        const osg::Image* image = _imageSequence->getImage(*it);
        it = image != nullptr && fitsSeries(*image) ? _skippedSteps.erase(it) : std::next(it);
    }

    // A step left out: the clock goes on to the next one there is.
    unsigned int step = looping ? stamp->getStep() % files : stamp->getStep();
    if (_skippedSteps.count(std::min(step, last)) > 0) {
        const unsigned int next = nextFile(std::min(step, last), looping);
        if (next != std::min(step, last) && (looping || next > step)) {
            stamp->skipToStep(next);
            step = next;
        }
    }
    if (paused && step == _lastStep &&
        std::all_of(_slots.begin(), _slots.end(), [](const Slot& slot) { return slot.loaded; })) {
        // Nothing is waited for: a hold from before the pause (the first picture's) ends.
        if (_holding) {
            stamp->release();
            _holding = false;
        }
        setStepFraction(node->getOrCreateStateSet(), stamp->getSimulationTime(), step, d);
        return;
    }
    // A move by hand (a seek) passes over steps without the playback skipping them.
    const bool moved = stamp->getSeekCount() != _seekCount;
    _seekCount = stamp->getSeekCount();
    noteClockStep(step, looping, moved);
    retryPassedSteps(step, looping);

    // Rotate so that the slot of the old current step moves on by the steps advanced. Going
    // back rotates back by the same amount (a wrapped unsigned difference would not, unless N
    // divides 2^32, and would reload every slot). On a looping series the steps are counted
    // round the loop, the shorter way: the wrap from the last step to the first is one step
    // on, so the slot that holds the first file becomes the current one.
    if (looping) {
        const unsigned int on = (step + files - _lastStep % files) % files;
        const unsigned int back = (files - on) % files;
        _ringStart = on <= back ? (_ringStart + on % n) % n : (_ringStart + n - back % n) % n;
    } else if (step >= _lastStep) {
        _ringStart = (_ringStart + (step - _lastStep) % n) % n;
    } else {
        _ringStart = (_ringStart + n - (_lastStep - step) % n) % n;
    }
    _lastStep = step;

    // Position k wants the k-th step from the current one, the skipped ones left out; without
    // looping the positions past the end hold the last file: the picture stays on it.
    unsigned int want = std::min(step, last);
    if (!looping) {
        while (want > 0 && _skippedSteps.count(want) > 0)
            --want;
    }
    for (unsigned int k = 0; k < n; ++k) {
        if (k > 0) want = nextFile(want, looping);
        const unsigned int s = (_ringStart + k) % n;
        if (_slots[s].fileIndex != want) {
            _slots[s].fileIndex = want;
            _slots[s].loaded = _residentFile[s] == static_cast<int>(want);
            _pending[s] = nullptr;
            _waitSince[s] = -1.0;
        }
    }

    // The sequence asks only for files within the pager's look-ahead; it must reach the last
    // position of the ring (past the steps left out), or that position's file would never be
    // asked for. A looping sequence whose look-ahead comes round to the current step again
    // asks for that step alone, so there the look-ahead stops one and a half steps short of
    // the whole loop.
    const unsigned int farthest = _slots[(_ringStart + n - 1) % n].fileIndex;
    const unsigned int reach = looping ? (farthest + files - step) % files
                                       : (farthest > step ? farthest - std::min(step, last) : 0u);
    // The file that comes into the ring next lies past the steps left out after its last
    // position: asked for in time, it costs no wait when the ring moves on.
    const unsigned int following = nextFile(farthest, looping);
    unsigned int gap = 0;
    if (following != farthest)
        gap = (looping ? (following + files - farthest) % files : following - farthest) - 1;
    // Half a step more, so that rounding never leaves the last one out.
    double preLoad = std::max(_preLoadTime, (static_cast<double>(std::max(reach + 1 + gap, n)) + 0.5) * d);
    if (looping) preLoad = std::min(preLoad, (static_cast<double>(files) - 1.5) * d);
    if (pager->getPreLoadTime() != preLoad) pager->setPreLoadTime(preLoad);

    // The sequence forgets a file's name once its image has arrived, so an image it discards
    // (it does so when the clock goes back or loops, too) could never be read again, and it
    // would ask the pager for a file without a name. Give the names back, image or not, for
    // the steps it may ask for.
    const unsigned int ahead = static_cast<unsigned int>(std::ceil(preLoad / d)) + 1;
    if (looping) {
        for (unsigned int j = 0; j <= ahead && j < files; ++j) {
            const unsigned int i = (step + j) % files;
            if (_imageSequence->getImageFile(i).empty()) _imageSequence->setImageFile(i, _fileNames[i]);
        }
    } else {
        const unsigned int first = std::min(step, last);
        for (unsigned int i = first; i <= last && i - first <= ahead; ++i) {
            if (_imageSequence->getImageFile(i).empty()) _imageSequence->setImageFile(i, _fileNames[i]);
        }
    }

    // Going back, and the wrap of a looping series is a step back for the sequence, the
    // sequence's update drops every image between the old and the new step, the ones it read
    // ahead for the steps after the wrap included. Take what is already there first; the rest
    // is looked for again after the update has asked for it.
    for (unsigned int s = 0; s < n; ++s)
        takeImage(s);
    // The sequence finds its file from the time over its length, in floating point: at the start
    // of step k that can come out just under k (k x 0.2f over 24 x 0.2f, times 24, is
    // k x 0.99999997), and a held clock would have it ask for the file before again. It is given
    // the middle of the ring's step instead, which no rounding takes out of that step.
    _sequenceStamp->setFrameNumber(stamp->getFrameNumber());
    _sequenceStamp->setReferenceTime(stamp->getReferenceTime());
    _sequenceStamp->setSimulationTime((static_cast<double>(std::min(step, last)) + 0.5) * d);
    _sequenceVisitor->setFrameStamp(_sequenceStamp.get());
    _sequenceVisitor->setImageRequestHandler(pager);
    _sequenceVisitor->setTraversalNumber(nv->getTraversalNumber());
    _imageSequence->update(_sequenceVisitor.get());
    for (unsigned int s = 0; s < n; ++s)
        takeImage(s);
    requestMissing(*pager, *stamp);

    const unsigned int s0 = _ringStart;
    const unsigned int s1 = (_ringStart + 1) % n;
    auto ready = [this](unsigned int s) { return _slots[s].loaded || _pending[s].valid(); };
    const bool pictureReady = ready(s0);
    const bool pairReady = pictureReady && ready(s1);

    if (pictureReady) {
        for (unsigned int s = 0; s < n; ++s) {
            if (_pending[s].valid() && !commit(s)) return;
        }
    } else {
        // The picture drawn last stays: its slots keep their images until the new one is
        // complete; the others may take theirs.
        for (unsigned int s = 0; s < n; ++s) {
            const bool drawn =
                std::find(_bound.begin(), _bound.begin() + std::min<std::size_t>(2, _bound.size()), s) !=
                _bound.begin() + std::min<std::size_t>(2, _bound.size());
            if (_pending[s].valid() && !drawn && !commit(s)) return;
        }
    }
    checkWaits();

    // The clock waits for the files of the current and the next step.
    if (!pairReady && !_realTime) {
        if (!stamp->isHeld()) ++_stepsWaited;
        stamp->hold();
        _holding = true;
    } else if (_holding) {
        stamp->release();
        _holding = false;
    }
    // The first picture costs the most (the program is linked, every slot uploaded): the clock
    // starts once it has been drawn, so that the first steps are not gone by then.
    if (_firstDrawPending && pictureReady) {
        _firstDrawPending = false;
        stamp->hold();
        _holding = true;
    }
    if (!pictureReady) return;

    // Bind: a position whose slot does not hold its step yet shows the current step instead,
    // with the fraction 0, so that only what it is drawn for is drawn.
    osg::StateSet* stateSet = node->getOrCreateStateSet();
    _bound.assign(n, s0);
    for (unsigned int k = 0; k < n; ++k) {
        const unsigned int s = (_ringStart + k) % n;
        if (_slots[s].loaded) _bound[k] = s;
        stateSet->setTextureAttributeAndModes(textureUnit(k), _textures[_bound[k]].get(),
                                              osg::StateAttribute::ON);
    }
    _pictureShown = true;
    _shownStep = static_cast<int>(_slots[s0].fileIndex);
    if (!_clockStepShown) {
        ++_stepsShown;
        _clockStepShown = true;
        // A step counter on the log (seen with OSG_NOTIFY_LEVEL=NOTICE), for whoever watches
        // a run from outside.
        osg::notify(osg::NOTICE) << "RingTexture3DCallback::operator(): step " << _shownStep << " shown"
                                 << std::endl;
    }

    const double t = stamp->getSimulationTime();
    const double fraction = pairReady ? (t - static_cast<double>(step) * d) / d : 0.0;
    stateSet->getOrCreateUniform("timeBetweenSteps", osg::Uniform::FLOAT)->set(static_cast<float>(fraction));
}

void RingTexture3DCallback::requestMissing(osgDB::ImagePager& pager, const osg::FrameStamp& stamp)
{
    // The sequence asks only for what its look-ahead reaches, which on a loop stops short of the
    // whole loop: a ring that holds the whole series would wait for its last position until the
    // clock has moved on. Ask for those files through the sequence's own requests, which the
    // pager does not take twice.
    osg::ImageSequence::ImageDataList& images = _imageSequence->getImageDataList();
    for (unsigned int s = 0; s < _slots.size(); ++s) {
        const unsigned int file = _slots[s].fileIndex;
        if (_slots[s].loaded || _pending[s].valid() || _skippedSteps.count(file) > 0) continue;
        if (file >= images.size() || images[file]._image.valid()) continue;
        pager.requestImageFile(_fileNames[file], _imageSequence.get(), static_cast<int>(file),
                               stamp.getSimulationTime(), &stamp, images[file]._imageRequest,
                               _imageSequence->getReadOptions());
    }
}

unsigned int RingTexture3DCallback::nextFile(unsigned int file, bool looping) const
{
    const unsigned int files = static_cast<unsigned int>(_fileNames.size());
    for (unsigned int i = 1; i < files; ++i) {
        const unsigned int candidate = looping ? (file + i) % files : file + i;
        if (candidate >= files) break;
        if (_skippedSteps.count(candidate) == 0) return candidate;
    }
    return file;
}

void RingTexture3DCallback::takeImage(unsigned int s)
{
    if (_slots[s].loaded || _pending[s].valid()) return;
    const unsigned int file = _slots[s].fileIndex;
    const std::string& name = _fileNames[file];
    osg::notify(osg::INFO) << " RingTexture3DCallback::operator(): load image " << name << std::endl;
    osg::Image* image = _imageSequence->getImage(file);
    if (image == nullptr) return;
    // Messages about the image and its upload name the file.
    if (image->getFileName().empty()) image->setFileName(name);
    if (!_sized) sizeTextures(*image);

    // An image the slot's texture cannot take would never reach it, and the texture would go
    // on showing the step before as this one.
    const osg::Texture3D* texture = _textures[s].get();
    if (!fitsSeries(*image)) {
        std::ostringstream mismatch;
        mismatch << "RingTexture3DCallback::operator(): image \"" << name << "\" is " << image->s() << "x"
                 << image->t() << "x" << image->r() << " of format 0x" << std::hex
                 << image->getInternalTextureFormat() << std::dec << ", not the "
                 << texture->getTextureWidth() << "x" << texture->getTextureHeight() << "x"
                 << texture->getTextureDepth() << " of format 0x" << std::hex << texture->getInternalFormat()
                 << std::dec << " of the series.";
        skipStep(file, mismatch.str());
        return;
    }
    if ((image->getPixelFormat() != _seriesPixelFormat || image->getDataType() != _seriesDataType) &&
        _typeReported.insert(file).second) {
        osg::notify(osg::WARN) << "RingTexture3DCallback::operator(): image \"" << name
                               << "\" stores pixel format 0x" << std::hex << image->getPixelFormat()
                               << " of type 0x" << image->getDataType() << ", not the pixel format 0x"
                               << _seriesPixelFormat << " of type 0x" << _seriesDataType << std::dec
                               << " of the series." << std::endl;
    }
    if (_imageCheck) _imageCheck(*image);
    _pending[s] = image;
}

bool RingTexture3DCallback::commit(unsigned int s)
{
    osg::ref_ptr<osg::Image> image = _pending[s];
    _pending[s] = nullptr;
    if (!setupImage(image.get(), s)) {
        osg::notify(osg::FATAL) << "RingTexture3DCallback::operator(): cannot setup image \""
                                << _fileNames[_slots[s].fileIndex] << "\". Operations are canceled."
                                << std::endl;
        clear();
        return false;
    }
    _slots[s].loaded = true;
    ++_imagesTaken;
    _residentFile[s] = static_cast<int>(_slots[s].fileIndex);
    _uploadCounted[s] = false;
    _waitSince[s] = -1.0;
    return true;
}

void RingTexture3DCallback::checkWaits()
{
    const double now = _wallClock();
    if (_filling && std::all_of(_residentFile.begin(), _residentFile.end(), [](int f) { return f >= 0; })) {
        _filling = false;
        // The files still awaited have their time from now on.
        for (double& since : _waitSince) {
            if (since >= 0.0) since = now;
        }
    }
    for (unsigned int s = 0; s < _slots.size(); ++s) {
        if (_slots[s].loaded || _pending[s].valid()) continue;
        const unsigned int file = _slots[s].fileIndex;
        if (_skippedSteps.count(file) > 0) continue;
        // A file whose read failed is given up at once; it is read again only once it has
        // changed, and then arrives or fails anew.
        const bool failed = _reader->hasFailed(_fileNames[file]);
        if (failed && isStillComing(file)) {
            _waitSince[s] = -1.0;
            continue;
        }
        if (!failed && _waitSince[s] < 0.0) {
            _waitSince[s] = now;
        } else if (failed || (!_filling && now - _waitSince[s] >= _fileWaitLimit)) {
            skipStep(file);
        }
    }
}

bool RingTexture3DCallback::isStillComing(unsigned int file) const
{
    const std::string& name = _fileNames[file];
    if (_reader->changedSinceFailure(name)) return true;
    const std::string marker = osgDB::concatPaths(osgDB::getFilePath(name), writingMarkerName());
    struct stat info;
    return ::stat(marker.c_str(), &info) == 0;
}

void RingTexture3DCallback::retryPassedSteps(unsigned int step, bool looping)
{
    const unsigned int files = static_cast<unsigned int>(_fileNames.size());
    const unsigned int from = std::min(_lastStep, files - 1);
    const unsigned int to = std::min(step, files - 1);
    // Forward by how many steps, round the loop the shorter way as the ring rotates.
    unsigned int on = 0;
    if (looping) {
        on = (to + files - from) % files;
        if (on > files - on) on = 0;
    } else if (to > from) {
        on = to - from;
    }
    osg::ImageSequence::ImageDataList& images = _imageSequence->getImageDataList();
    for (unsigned int i = 1; i < on; ++i) {
        const unsigned int file = (from + i) % files;
        if (_skippedSteps.count(file) == 0 || file >= images.size()) continue;
        // The sequence drops the images it goes past, but not those of the ends of the series,
        // which the clock goes past at the wrap; an image that did not fit would stay, and its
        // file would never be read again. Dropped here, once a pass, so that the file is asked
        // for when the look-ahead next comes to it; the step stays left out until it fits.
        osg::ref_ptr<osg::Image>& image = images[file]._image;
        if (!image.valid() || fitsSeries(*image)) continue;
        image = nullptr;
        _imageSequence->setImageFile(file, _fileNames[file]);
    }
}

void RingTexture3DCallback::noteClockStep(unsigned int step, bool looping, bool moved)
{
    const unsigned int files = static_cast<unsigned int>(_fileNames.size());
    const int current = static_cast<int>(std::min(step, files - 1));
    if (current == _clockStep) return;
    if (_clockStep >= 0 && !moved) {
        const unsigned int previous = static_cast<unsigned int>(_clockStep);
        // Forward by how many steps; going back (a seek) passes none.
        unsigned int on = 0;
        if (looping) {
            on = (static_cast<unsigned int>(current) + files - previous) % files;
            if (on > files / 2) on = 0;
        } else if (static_cast<unsigned int>(current) > previous) {
            on = static_cast<unsigned int>(current) - previous;
        }
        if (!_clockStepShown && on > 0) ++_stepsSkipped;
        if (on > 1) _stepsSkipped += on - 1;
    }
    _clockStep = current;
    _clockStepShown = false;
}

void RingTexture3DCallback::countUploads()
{
    for (unsigned int s = 0; s < _textures.size(); ++s) {
        if (_uploadCounted[s]) continue;
        auto* upload = dynamic_cast<const RingTex3DSubloadCallback*>(_textures[s]->getSubloadCallback());
        if (upload == nullptr || !upload->isUploaded() || upload->getImage() == nullptr) continue;
        _bytesUploaded += static_cast<double>(upload->getImage()->getTotalSizeInBytes());
        _uploadCounted[s] = true;
    }
}

std::set<unsigned int> RingTexture3DCallback::getResidentSteps() const
{
    std::set<unsigned int> steps;
    for (const int file : _residentFile) {
        if (file >= 0) steps.insert(static_cast<unsigned int>(file));
    }
    return steps;
}

StreamStatistics RingTexture3DCallback::getStatistics() const
{
    StreamStatistics statistics;
    statistics.seconds = _wallClock() - _startWall;
    statistics.stepsShown = _stepsShown;
    statistics.stepsWaited = _stepsWaited;
    statistics.stepsSkipped = _stepsSkipped;
    statistics.stepsGivenUp = _stepsGivenUp;
    statistics.bytesRead = _reader->bytesRead();
    statistics.bytesUploaded = _bytesUploaded;
    for (const Slot& slot : _slots)
        statistics.slotsResident += slot.loaded ? 1u : 0u;
    statistics.ringSize = _ringSize;
    statistics.waiting = _holding;
    statistics.realTime = _realTime;
    statistics.shownStep = _shownStep;
    return statistics;
}

bool RingTexture3DCallback::fitsSeries(const osg::Image& image) const
{
    // Before the first image every image fits: it will size the textures.
    if (!_sized) return true;
    const osg::Texture3D* texture = _textures.front().get();
    return texture->getTextureWidth() == image.s() && texture->getTextureHeight() == image.t() &&
           texture->getTextureDepth() == image.r() &&
           texture->getInternalFormat() == image.getInternalTextureFormat();
}

void RingTexture3DCallback::skipStep(unsigned int file, const std::string& cause)
{
    if (!_skippedSteps.insert(file).second) return;
    // Once for a file, also when it comes back and fails again.
    if (!_reported.insert(file).second) return;
    ++_stepsGivenUp;
    // A file that came but does not fit, or whose read failed, is reported with that cause
    // alone: it did not fail to come in time.
    const std::string& name = _fileNames[file];
    std::string reason = cause;
    if (reason.empty() && _reader->hasFailed(name)) reason = _reader->failureReason(name);
    if (!reason.empty()) {
        osg::notify(osg::WARN) << reason << std::endl;
        return;
    }
    osg::notify(osg::WARN) << "RingTexture3DCallback::operator(): image \"" << _fileNames[file]
                           << "\" did not load in time; its step is skipped." << std::endl;
}

} // namespace RayCaster
