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
// rather than wait for it.
class RingReadCallback : public osgDB::ReadFileCallback
{
public:
    RingReadCallback();

    osgDB::ReaderWriter::ReadResult readImage(const std::string& fileName,
                                              const osgDB::Options* options) override;

    // Failed reads of `fileName` so far.
    unsigned int failures(const std::string& fileName) const;
    double bytesRead() const { return _bytesRead.load(); }
    void addBytesRead(double bytes);

protected:
    ~RingReadCallback() override = default;

    std::atomic<double> _bytesRead;
    mutable std::mutex _mutex;
    std::map<std::string, unsigned int> _failures;
};

} // namespace RayCaster
