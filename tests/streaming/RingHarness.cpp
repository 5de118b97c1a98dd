#include "RingHarness.h"

#include "streaming/RingTex3DSubloadCallback.h"

#include "ozmConf/ConfigManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velktest {

RingHarness::RingHarness(unsigned int files, const VolumeMaker& make, bool loop, double stepDuration)
    : now(0.0), _files(files), _frameNumber(0)
{
    for (unsigned int i = 0; i < files; ++i) {
        osg::ref_ptr<osg::Image> volume =
            make ? make(i) : makeConstantVolume(kSize, kSize, kSize, static_cast<float>(i));
        tree.writeImage("osgQuillOut/" + ozmUtil::RingCallback::makeFileName("step", "###.osgb", i), *volume);
    }

    std::ostringstream config;
    config << "FLOWFIELD_STEP_DURATION = " << std::setprecision(17) << stepDuration << "\n"
           << "FLOWFIELD_DATA_NUM_FILES = " << files << "\n"
           << "FLOWFIELD_LOOP = " << (loop ? "true" : "false") << "\n";
    if (!ozmConf::ConfigManager::instance(true)->loadConfigFromString(config.str(), "ring test")) {
        throw std::runtime_error("cannot load the test configuration");
    }
    stamp = new ozmUtil::SimulationStamp;
    stamp->setClock([this] { return now; });
    if (!stamp->init()) throw std::runtime_error("cannot initialise the clock");
    stamp->start();
    pager = new osgDB::ImagePager;
}

RingHarness::~RingHarness()
{
    // The pager is not cancelled: the library's cancel can wait for ever on a pager thread
    // that it caught between starting and blocking on its queue (seen once in a few hundred
    // runs on a loaded machine). Left idle on its empty queue, the thread and its pager live
    // until the test program ends; the requests of the rings it served are dropped, since their
    // image sequences are gone.
    pager->ref();
}

std::string RingHarness::fileName(unsigned int i) const
{
    return ozmUtil::RingCallback::makeFileName(tree.path("osgQuillOut/step"), "###.osgb", i);
}

bool RingHarness::setUp(unsigned int ringSize, double preLoadTime, Start start)
{
    ring = new RayCaster::RingTexture3DCallback;
    ring->setClock(stamp.get());
    ring->addFiles(tree.path("osgQuillOut/step"), "###.osgb", _files);
    ring->_ringSize = ringSize;
    ring->_preLoadTime = preLoadTime;
    // The pager reads these small files in well under a millisecond; a generous limit keeps
    // the tests independent of the machine's load.
    ring->_fileWaitLimit = 20.0;
    geode = new osg::Geode;
    geode->setDataVariance(osg::Object::DYNAMIC);
    geode->setUpdateCallback(ring.get());
    return start == Start::Read ? ring->init() : ring->layOut();
}

void RingHarness::frame(double t, bool withPager)
{
    // Generous: the pager's thread may get little of a loaded machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        if (stamp->getState() == ozmUtil::SimulationStamp::RUNNING) stamp->seek(t);
        tick(0.0, withPager);
        if (settled()) return;
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "the ring did not settle at time " << t;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool RingHarness::settled() const
{
    if (stamp->isHeld()) return false;
    if (!ring.valid() || !withPagerLast) return true;
    // An inert ring (its set-up failed) never settles otherwise.
    if (ring->_slots.empty()) return true;
    if (!ring->hasPicture()) return false;
    return std::all_of(ring->_slots.begin(), ring->_slots.end(), [this](const auto& slot) {
        return slot.loaded || ring->getSkippedSteps().count(slot.fileIndex) > 0;
    });
}

void RingHarness::tick(double seconds, bool withPager)
{
    now += seconds;
    withPagerLast = withPager;
    stamp->setFrameNumber(++_frameNumber);
    stamp->advance();
    osg::ref_ptr<osgUtil::UpdateVisitor> visitor = new osgUtil::UpdateVisitor;
    visitor->setFrameStamp(stamp.get());
    visitor->setTraversalNumber(_frameNumber);
    if (withPager) {
        pager->updateSceneGraph(*stamp);
        visitor->setImageRequestHandler(pager.get());
    }
    geode->accept(*visitor);
}

namespace {

float valueOf(const osg::Texture3D* texture)
{
    if (texture == nullptr) return -1.f;
    auto* upload = dynamic_cast<const RayCaster::RingTex3DSubloadCallback*>(texture->getSubloadCallback());
    if (upload == nullptr || upload->getImage() == nullptr) return -1.f;
    return *reinterpret_cast<const float*>(upload->getImage()->data());
}

} // namespace

float RingHarness::slotValue(unsigned int slot)
{
    return valueOf(ring->getTexture(slot).get());
}

float RingHarness::unitValue(unsigned int unit)
{
    osg::StateSet* ss = geode->getStateSet();
    if (ss == nullptr) return -1.f;
    return valueOf(
        dynamic_cast<const osg::Texture3D*>(ss->getTextureAttribute(unit, osg::StateAttribute::TEXTURE)));
}

void RingHarness::markUploaded()
{
    for (unsigned int s = 0; s < ring->_ringSize; ++s) {
        auto* upload =
            dynamic_cast<RayCaster::RingTex3DSubloadCallback*>(ring->getTexture(s)->getSubloadCallback());
        upload->_uploaded = true;
    }
}

std::vector<unsigned int> RingHarness::slotsToUpload()
{
    std::vector<unsigned int> slots;
    for (unsigned int s = 0; s < ring->_ringSize; ++s) {
        auto* upload =
            dynamic_cast<RayCaster::RingTex3DSubloadCallback*>(ring->getTexture(s)->getSubloadCallback());
        if (!upload->_uploaded) slots.push_back(s);
    }
    return slots;
}

float RingHarness::fraction()
{
    osg::StateSet* ss = geode->getStateSet();
    osg::Uniform* u = ss != nullptr ? ss->getUniform("timeBetweenSteps") : nullptr;
    float value = std::numeric_limits<float>::quiet_NaN();
    if (u != nullptr) u->get(value);
    return value;
}

} // namespace velktest
