#include "convert/NetCdfClassicHeader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <vector>

namespace ozmTools {

namespace {

// Big-endian fields of the header; every read past the end leaves `ok` false.
class Fields
{
public:
    Fields(const unsigned char* p, std::size_t n, int version) : _p(p), _n(n), _version(version) {}
    std::uint64_t u32() { return read(4); }
    // NON_NEG: 64 bits in CDF-5, else 32.
    std::uint64_t size() { return read(_version == 5 ? 8 : 4); }
    std::uint64_t offset() { return read(_version == 1 ? 4 : 8); }
    void skip(std::uint64_t n)
    {
        if (!ok || n > _n - _pos) {
            ok = false;
            return;
        }
        _pos += static_cast<std::size_t>(n);
    }
    void name() { skip(padded(size())); }
    static std::uint64_t padded(std::uint64_t n)
    {
        return n > (UINT64_MAX - 3) ? UINT64_MAX : (n + 3) / 4 * 4;
    }
    bool ok = true;

private:
    std::uint64_t read(int bytes)
    {
        if (!ok || _n - _pos < static_cast<std::size_t>(bytes)) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | _p[_pos++];
        return v;
    }
    const unsigned char* _p;
    std::size_t _n;
    std::size_t _pos = 4;
    int _version;
};

std::uint64_t typeSize(std::uint64_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 5:
    case 9: return 4;
    case 6:
    case 10:
    case 11: return 8;
    default: return 0;
    }
}

// a * b, saturating.
std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

void skipAttributes(Fields& in)
{
    const std::uint64_t tag = in.u32();
    const std::uint64_t count = in.size();
    if (tag == 0) return; // absent
    for (std::uint64_t i = 0; i < count && in.ok; ++i) {
        in.name();
        const std::uint64_t type = in.u32();
        const std::uint64_t values = in.size();
        const std::uint64_t bytes = typeSize(type);
        if (bytes == 0) in.ok = false;
        in.skip(Fields::padded(times(values, bytes)));
    }
}

} // namespace

NetCdfClassicHeader::Header NetCdfClassicHeader::requiredSize(const unsigned char* bytes, std::size_t size,
                                                              std::uint64_t& required)
{
    if (size < 4 || bytes[0] != 'C' || bytes[1] != 'D' || bytes[2] != 'F') return Header::NotClassic;
    const int version = bytes[3];
    if (version != 1 && version != 2 && version != 5) return Header::NotClassic;
    Fields in(bytes, size, version);
    const std::uint64_t records = in.size();
    // Streaming files do not know their record count.
    const bool streaming = records == (version == 5 ? UINT64_MAX : 0xFFFFFFFFull);

    std::vector<std::uint64_t> dims;
    if (in.u32() != 0) {
        const std::uint64_t count = in.size();
        int unlimited = 0;
        for (std::uint64_t i = 0; i < count && in.ok && dims.size() < 65536; ++i) {
            in.name();
            dims.push_back(in.size());
            if (dims.back() == 0 && ++unlimited > 1) in.ok = false; // one unlimited dimension at most
        }
    } else {
        in.size();
    }
    skipAttributes(in);

    struct Var
    {
        bool record;
        std::uint64_t bytes; // of the whole variable, or of one record
        std::uint64_t begin;
    };
    std::vector<Var> vars;
    const std::uint64_t tag = in.u32();
    const std::uint64_t count = in.size();
    if (tag != 0) {
        for (std::uint64_t i = 0; i < count && in.ok && vars.size() < 65536; ++i) {
            in.name();
            const std::uint64_t ndims = in.size();
            Var v{false, 1, 0};
            for (std::uint64_t d = 0; d < ndims && in.ok; ++d) {
                const std::uint64_t id = in.size();
                if (id >= dims.size()) {
                    in.ok = false;
                    break;
                }
                if (d == 0 && dims[id] == 0) {
                    v.record = true; // the unlimited dimension, first
                } else if (dims[id] == 0) {
                    in.ok = false; // only first, or the library divides by its length
                    break;
                } else {
                    v.bytes = times(v.bytes, dims[id]);
                }
            }
            skipAttributes(in);
            const std::uint64_t type = typeSize(in.u32());
            if (type == 0) in.ok = false; // no such type: the library divides by its size
            v.bytes = times(v.bytes, type);
            in.size(); // vsize: capped at 4 GiB in CDF-1/2, so computed instead
            v.begin = in.offset();
            vars.push_back(v);
        }
    }
    if (!in.ok) return Header::Corrupt;

    std::uint64_t recordSize = 0;
    int recordVars = 0;
    for (const Var& v : vars) {
        if (!v.record) continue;
        ++recordVars;
        recordSize = plus(recordSize, Fields::padded(v.bytes));
    }
    // One record variable alone is stored without padding.
    if (recordVars == 1) {
        for (const Var& v : vars)
            if (v.record) recordSize = v.bytes;
    }
    required = 0;
    for (const Var& v : vars) {
        std::uint64_t end = v.begin;
        if (!v.record) {
            end = plus(end, v.bytes);
        } else if (records > 0 && !streaming) {
            end = plus(plus(end, times(records - 1, recordSize)), v.bytes);
        }
        required = std::max(required, end);
    }
    return Header::Classic;
}

bool NetCdfClassicHeader::checkFile(const std::string& path, std::string& error)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return true;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);
    // Headers are small; one of more than 4 MiB (thousands of attributes) is not checked.
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 4u << 20)));
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size())))
        return true;
    std::uint64_t required = 0;
    const Header header = requiredSize(head.data(), head.size(), required);
    if (header == Header::Corrupt && head.size() == fileSize) {
        error = "the netCDF header is corrupt or cut short";
        return false;
    }
    if (header != Header::Classic || required <= fileSize) return true;
    error = "the file is cut short: its header declares " + std::to_string(required) +
            " bytes, the file holds " + std::to_string(fileSize);
    return false;
}

} // namespace ozmTools
