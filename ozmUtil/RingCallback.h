#pragma once

#include <osg/ImageSequence>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace ozmUtil {

// Bookkeeping base of a ring loader for a numbered series of files, one per time step.
class RingCallback
{
public:
    struct Slot
    {
        unsigned int fileIndex = 0;
        bool loaded = false;
    };

    RingCallback();

    // layOut(), then reads images 0 to _ringSize - 1 at once, on the calling thread. A file that
    // cannot be read fails it with a FATAL line naming the file.
    virtual bool init();
    // Appends count names, one per step i: prefix + i + token; a run of '#' in the token is
    // replaced by i, zero-padded to the run's width (e.g. "####.osgb" gives "0007.osgb").
    virtual void addFiles(const std::string& prefix, const std::string& token, unsigned int count);
    virtual void addFile(const std::string& fileName);
    // Leaves the callback inert until it is filled and initialised again.
    virtual void clear();
    // Builds the image sequence from _fileNames and gives slot i file i, not loaded; reads
    // nothing, so that a viewer can start a series without waiting for its first files.
    virtual bool layOut();

    // Whether the slot of the current ring position holds the image of `step`: the picture of
    // that step can be drawn.
    bool showsStep(unsigned int step) const;

    // Lets go of sequences given up earlier once the image pager is done with them (see
    // retireSequence()); for every update of a ring.
    static void releaseRetired();

    // The name addFiles gives step `index`.
    static std::string makeFileName(const std::string& prefix, const std::string& token, unsigned int index);

    // A file of this name in the folder of a series' step files: the tree is still being
    // written, and a step whose file is not there yet is still to come.
    static const char* writingMarkerName();

    unsigned int _ringSize;
    std::vector<Slot> _slots;
    unsigned int _ringStart;
    double _preLoadTime;
    osg::ref_ptr<osg::ImageSequence> _imageSequence;
    std::vector<std::string> _fileNames;
    bool _initPending;

protected:
    virtual ~RingCallback();

    // Gives up _imageSequence. The pager's thread stores each image it has read into the
    // sequence through a weak pointer it does not lock, so the sequence is kept until none of
    // its requests is queued or being read any longer.
    void retireSequence();
};

} // namespace ozmUtil
