#pragma once

#include <osgDB/Registry>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace RayCaster {

// Reads the files of a series for the image pager's threads (through the registry's own read
// callback, when there is one) and keeps count of what it read: the bytes, for the stream
// statistics, and the reads that failed, so that the ring can give up a broken file at once
// rather than wait for it, and report it itself.
//
// A failed read is answered quietly: the pager's own report would come from its thread, at each
// of the sequence's requests, and through the one message stream the library shares with the
// update thread. The failure and its reason are kept instead, for the ring to report once from
// the update thread. A file that failed is not read again until it changes on disk (it was
// still being written, or it is replaced).
class RingReadCallback : public osgDB::ReadFileCallback
{
public:
    RingReadCallback();

    osgDB::ReaderWriter::ReadResult readImage(const std::string& fileName,
                                              const osgDB::Options* options) override;

    // Failed reads of `fileName` so far.
    unsigned int failures(const std::string& fileName) const;
    // Whether the last read of `fileName` failed: it stays failed until it changes on disk and
    // a read of it succeeds.
    bool hasFailed(const std::string& fileName) const;
    // The library's line for the last failed read of `fileName` ("Error reading file …"), or "".
    std::string failureReason(const std::string& fileName) const;
    // Whether `fileName` is another file on disk (or one at last) than when its last read
    // failed: a read asked for now would read it anew.
    bool changedSinceFailure(const std::string& fileName) const;
    double bytesRead() const { return _bytesRead.load(); }
    void addBytesRead(double bytes);

    // For the end of the program: every read of a series that has not begun yet answers at once
    // with nothing. True when a read is still under way (of any ring), which nothing can
    // interrupt: a pager thread reading a large or stalled file holds up the viewer's
    // destruction until that read ends.
    static bool stopReading();

protected:
    ~RingReadCallback() override = default;

    // What a file looked like on disk when its read failed.
    struct Failure
    {
        unsigned int count = 0;
        bool last = false; // the last read failed
        std::string reason;
        std::string state;
        std::string path; // the file found for the name, "" when none was
    };

    std::atomic<double> _bytesRead;
    mutable std::mutex _mutex;
    std::map<std::string, Failure> _failures;
};

} // namespace RayCaster
