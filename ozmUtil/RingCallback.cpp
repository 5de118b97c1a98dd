#include "ozmUtil/RingCallback.h"

#include <osg/Notify>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <algorithm>
#include <iomanip>
#include <mutex>
#include <sstream>

namespace ozmUtil {

namespace {

// Sequences given up while the pager may still deliver into them, of every ring. Never
// destroyed itself: what is left at the end of the program must not be freed after the
// library's own singletons.
std::mutex& retiredMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<osg::ref_ptr<osg::ImageSequence>>& retired()
{
    // Shared by every ring, guarded by retiredMutex(), never destroyed (above).
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
    static auto* const sequences = new std::vector<osg::ref_ptr<osg::ImageSequence>>;
    return *sequences;
}

// Whether the pager still holds one of the sequence's requests (queued, being read, or read and
// not merged yet): the sequence holds the only other reference.
bool pagerHolds(osg::ImageSequence& sequence)
{
    const osg::ImageSequence::ImageDataList& list = sequence.getImageDataList();
    return std::any_of(list.begin(), list.end(), [](const osg::ImageSequence::ImageData& data) {
        return data._imageRequest.valid() && data._imageRequest->referenceCount() > 1;
    });
}

} // namespace

RingCallback::RingCallback() : _ringSize(0), _ringStart(0), _preLoadTime(0.0), _initPending(false) {}

RingCallback::~RingCallback()
{
    retireSequence();
}

void RingCallback::retireSequence()
{
    if (!_imageSequence.valid()) return;
    std::lock_guard<std::mutex> lock(retiredMutex());
    retired().push_back(_imageSequence);
    _imageSequence = nullptr;
}

bool RingCallback::showsStep(unsigned int step) const
{
    if (_slots.empty()) return false;
    const Slot& slot = _slots[_ringStart % _slots.size()];
    return slot.loaded && slot.fileIndex == step;
}

void RingCallback::releaseRetired()
{
    std::vector<osg::ref_ptr<osg::ImageSequence>> done;
    {
        std::lock_guard<std::mutex> lock(retiredMutex());
        std::vector<osg::ref_ptr<osg::ImageSequence>>& sequences = retired();
        const auto kept =
            std::stable_partition(sequences.begin(), sequences.end(),
                                  [](const osg::ref_ptr<osg::ImageSequence>& s) { return pagerHolds(*s); });
        done.assign(std::make_move_iterator(kept), std::make_move_iterator(sequences.end()));
        sequences.erase(kept, sequences.end());
    }
    // Freed outside the lock: a sequence's images can be large.
}

const char* RingCallback::writingMarkerName()
{
    return ".velk-writing";
}

std::string RingCallback::makeFileName(const std::string& prefix, const std::string& token,
                                       unsigned int index)
{
    const std::string::size_type first = token.find('#');
    std::ostringstream name;
    name << prefix;
    if (first == std::string::npos) {
        name << index << token;
    } else {
        std::string::size_type last = first;
        while (last < token.size() && token[last] == '#')
            ++last;
        name << token.substr(0, first) << std::setw(static_cast<int>(last - first)) << std::setfill('0')
             << index << token.substr(last);
    }
    return name.str();
}

void RingCallback::addFiles(const std::string& prefix, const std::string& token, unsigned int count)
{
    _fileNames.reserve(_fileNames.size() + count);
    for (unsigned int i = 0; i < count; ++i)
        _fileNames.push_back(makeFileName(prefix, token, i));
}

void RingCallback::addFile(const std::string& fileName)
{
    _fileNames.push_back(fileName);
}

bool RingCallback::layOut()
{
    if (_fileNames.empty() || _ringSize == 0) return false;
    // A ring larger than the series could never be filled (and an absurd size would exhaust the
    // memory for its slots): fail before anything is built, and leave the callback inert.
    if (_ringSize > _fileNames.size()) {
        clear();
        return false;
    }

    retireSequence();
    _imageSequence = new osg::ImageSequence;
    for (const std::string& name : _fileNames)
        _imageSequence->addImageFile(name);

    _slots.assign(_ringSize, Slot());
    for (unsigned int i = 0; i < _ringSize; ++i)
        _slots[i].fileIndex = i;
    _ringStart = 0;
    _initPending = false;
    return true;
}

bool RingCallback::init()
{
    const bool wasPending = _initPending;
    if (!layOut()) return false;

    for (unsigned int i = 0; i < _ringSize; ++i) {
        osg::ref_ptr<osg::Image> image =
            osgDB::readRefImageFile(_fileNames[i], osgDB::Registry::instance()->getOptions());
        if (!image) {
            osg::notify(osg::FATAL) << "RingCallback::init(): cannot read image \"" << _fileNames[i] << "\""
                                    << std::endl;
            retireSequence();
            _slots.clear();
            _initPending = wasPending;
            return false;
        }
        _imageSequence->setImage(i, image.get());
        _slots[i].loaded = true;
    }
    return true;
}

void RingCallback::clear()
{
    _slots.clear();
    _fileNames.clear();
    retireSequence();
    _ringStart = 0;
    _initPending = true;
}

} // namespace ozmUtil
