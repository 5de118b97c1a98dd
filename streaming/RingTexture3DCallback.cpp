#include "streaming/RingTexture3DCallback.h"

#include "ozmUtil/SimulationStamp.h"
#include "streaming/RingTex3DSubloadCallback.h"

#include <osg/Geode>
#include <osg/ImageSequence>
#include <osg/Notify>
#include <osg/StateSet>
#include <osgDB/ImagePager>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

// Waiting for files. The image pager's threads read the files and store them straight into the
// image sequence, so the update thread can poll the sequence. A file that fails to read is asked
// for again by the sequence at every update while it lies within the look-ahead, but a file
// that is missing for good, or that the reader chokes on (a truncated .osgb can keep a reader
// busy for minutes), would stall a poll without bound. So one update waits _frameWaitLimit at
// most, for all slots together, and a slot whose file does not come keeps its former image.
// Once a slot has waited _fileWaitLimit for its file, or the ring has moved on before the file
// came, the file is reported once and its step is skipped: it is no longer waited for, only
// taken if it still arrives. No read is made on the update thread itself, since a bad file
// could block it just as it blocks a pager thread.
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

RingTexture3DCallback::RingTexture3DCallback() : _frameWaitLimit(0.02), _fileWaitLimit(1.0), _lastStep(0) {}

RingTexture3DCallback::RingTexture3DCallback(const RingTexture3DCallback&, const osg::CopyOp&)
    : RingTexture3DCallback()
{
}

RingTexture3DCallback::~RingTexture3DCallback()
{
    _textures.clear();
}

bool RingTexture3DCallback::init()
{
    if (!RingCallback::init()) return false;
    if (_fileNames.size() < _ringSize) {
        clear();
        return false;
    }
    _textures.clear(); // a second init() starts a fresh ring
    for (unsigned int i = 0; i < _ringSize; ++i) {
        osg::Texture3D* texture = createTexture3D(i);
        // A failed texture has cleared the callback; it must not go on with a gap.
        if (texture == nullptr) return false;
        _textures.push_back(texture);
    }
    _waitSince.assign(_ringSize, -1.0);
    _skippedSteps.clear();
    _lastStep = 0;
    return true;
}

void RingTexture3DCallback::clear()
{
    _textures.clear();
    _waitSince.clear();
    _skippedSteps.clear();
    _lastStep = 0;
    RingCallback::clear();
}

osg::Texture3D* RingTexture3DCallback::createTexture3D(unsigned int index)
{
    osg::Image* image = _imageSequence.valid() ? _imageSequence->getImage(index) : nullptr;
    if (image == nullptr) {
        osg::notify(osg::FATAL) << "RingTexture3DCallback::createTexture3D: Image \"" << index
                                << "\" is not loaded." << std::endl;
        clear();
        return nullptr;
    }

    osg::Texture3D* texture = new osg::Texture3D;
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    texture->setInternalFormatMode(osg::Texture::USE_USER_DEFINED_FORMAT);
    texture->setInternalFormat(image->getInternalTextureFormat());
    texture->setTextureSize(image->s(), image->t(), image->r());
    texture->setNumMipmapLevels(1);
    texture->setSubloadCallback(new RingTex3DSubloadCallback(image));
    return texture;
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
    if (_initPending && !init()) return;

    const auto* stamp = dynamic_cast<const ozmUtil::SimulationStamp*>(nv->getFrameStamp());
    if (stamp == nullptr || stamp->_state == ozmUtil::SimulationStamp::STOPPED) return;
    // A paused clock holds the ring, unless it was moved to another step (a seek) or the ring
    // still waits for the files of the step it holds.
    const bool paused = stamp->_state == ozmUtil::SimulationStamp::PAUSED;
    auto* pager = dynamic_cast<osgDB::ImagePager*>(nv->getImageRequestHandler());
    if (pager == nullptr) return;

    const unsigned int n = _ringSize;
    if (n == 0 || _textures.size() != n || _slots.size() != n || !_imageSequence.valid()) return;

    // A looping clock plays the last step into the first (see the note at the top).
    const bool looping = stamp->isLooping();
    const osg::ImageStream::LoopingMode loopingMode =
        looping ? osg::ImageStream::LOOPING : osg::ImageStream::NO_LOOPING;
    if (_imageSequence->getStatus() != osg::ImageStream::PLAYING) {
        _imageSequence->setMode(osg::ImageSequence::PAGE_AND_DISCARD_USED_IMAGES);
        _imageSequence->setLength(static_cast<double>(stamp->_sequenceLength));
        _imageSequence->setLoopingMode(loopingMode);
        // Run the sequence on the clock's own time; by default it would count from its first
        // update and then ask for files behind the ring.
        _imageSequence->setReferenceTime(0.0);
        _imageSequence->play();
    } else if (_imageSequence->getLoopingMode() != loopingMode) {
        _imageSequence->setLoopingMode(loopingMode);
    }
    // The sequence finds a time's file by its length: it follows a change of speed.
    if (_imageSequence->getLength() != static_cast<double>(stamp->_sequenceLength)) {
        _imageSequence->setLength(static_cast<double>(stamp->_sequenceLength));
    }

    const unsigned int files = static_cast<unsigned int>(_fileNames.size());
    const unsigned int last = files - 1;

    // The sequence asks only for files within the pager's look-ahead; it must reach the last
    // slot of the ring, or that slot's file would never be asked for. A looping sequence
    // whose look-ahead comes round to the current step again asks for that step alone, so
    // there the look-ahead stops one and a half steps short of the whole loop.
    const double d = static_cast<double>(stamp->_stepDuration);
    double preLoad = std::max(_preLoadTime, static_cast<double>(n) * d);
    if (looping) preLoad = std::min(preLoad, (static_cast<double>(files) - 1.5) * d);
    if (pager->getPreLoadTime() != preLoad) pager->setPreLoadTime(preLoad);

    // Rotate so that the slot of the old current step moves on by the steps advanced. Going
    // back rotates back by the same amount (a wrapped unsigned difference would not, unless N
    // divides 2^32, and would reload every slot). On a looping series the steps are counted
    // round the loop, the shorter way: the wrap from the last step to the first is one step
    // on, so the slot that holds the first file becomes the current one.
    const unsigned int step = looping ? stamp->_step % files : stamp->_step;
    if (paused && step == _lastStep &&
        std::all_of(_slots.begin(), _slots.end(), [](const Slot& slot) { return slot.loaded; })) {
        setStepFraction(node->getOrCreateStateSet(), stamp->getSimulationTime(), step, d);
        return;
    }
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

    for (unsigned int k = 0; k < n; ++k) {
        const unsigned int s = (_ringStart + k) % n;
        // Without looping the steps past the end hold the last file: the picture stays on it.
        unsigned int want = step + k;
        if (looping) {
            want %= files;
        } else if (step >= last || k > last - step) {
            want = last;
        }
        if (_slots[s].fileIndex != want) {
            // The ring moves on while the slot still waits: that step went by without its file.
            if (!_slots[s].loaded && _waitSince[s] >= 0.0) skipStep(_slots[s].fileIndex);
            _slots[s].loaded = false;
            _slots[s].fileIndex = want;
            _waitSince[s] = -1.0;
        }
    }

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
    // ahead for the steps after the wrap included. Take what is already there first, without
    // waiting; the rest is waited for after the update has asked for it.
    bool cancelled = false;
    for (unsigned int i = 0; i < n && !cancelled; ++i) {
        if (!_slots[i].loaded && _imageSequence->getImage(_slots[i].fileIndex) != nullptr) {
            loadSlot(i, 0.0, cancelled);
        }
    }
    if (cancelled) return;

    _imageSequence->update(nv);

    const double deadline = steadyNow() + _frameWaitLimit;
    for (unsigned int i = 0; i < n; ++i) {
        if (_slots[i].loaded) continue;
        loadSlot(i, deadline, cancelled);
        if (cancelled) return;
    }

    osg::StateSet* stateSet = node->getOrCreateStateSet();
    for (unsigned int k = 0; k < n; ++k) {
        stateSet->setTextureAttributeAndModes(textureUnit(k), _textures[(_ringStart + k) % n].get(),
                                              osg::StateAttribute::ON);
    }

    setStepFraction(stateSet, stamp->getSimulationTime(), step, d);
}

void RingTexture3DCallback::skipStep(unsigned int file)
{
    if (!_skippedSteps.insert(file).second) return;
    osg::notify(osg::WARN) << "RingTexture3DCallback::operator(): image \"" << _fileNames[file]
                           << "\" did not load in time; its step is skipped." << std::endl;
}

bool RingTexture3DCallback::loadSlot(unsigned int i, double deadline, bool& cancelled)
{
    const unsigned int file = _slots[i].fileIndex;
    const std::string& name = _fileNames[file];
    const bool skipped = _skippedSteps.count(file) > 0;
    if (_waitSince[i] < 0.0) _waitSince[i] = steadyNow();

    osg::Image* image = nullptr;
    for (;;) {
        osg::notify(osg::INFO) << " RingTexture3DCallback::operator(): load image " << name << std::endl;
        image = _imageSequence->getImage(file);
        if (image != nullptr || skipped || steadyNow() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    if (image == nullptr) {
        if (!skipped && steadyNow() - _waitSince[i] >= _fileWaitLimit) skipStep(file);
        return false;
    }

    if (!setupImage(image, i)) {
        osg::notify(osg::FATAL) << "RingTexture3DCallback::operator(): cannot setup image \"" << name
                                << "\". Operations are canceled." << std::endl;
        clear();
        cancelled = true;
        return false;
    }
    _slots[i].loaded = true;
    _waitSince[i] = -1.0;
    _skippedSteps.erase(file);
    return true;
}

} // namespace RayCaster
