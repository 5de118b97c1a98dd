// Fuzz target: the ring loader's file-name scheme (prefix, token with runs of '#', index).
#include "ozmUtil/RingCallback.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The input is cut into four bytes of index, then the prefix up to the first zero byte, then the
// token. The expected parts of the name are worked out here separately and compared with what
// makeFileName() returns.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    std::uint32_t index = 0;
    std::memcpy(&index, data, 4);
    const std::string rest(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::string::size_type split = rest.find('\0');
    const std::string prefix = rest.substr(0, split);
    const std::string token = split == std::string::npos ? std::string() : rest.substr(split + 1);
    const std::string name = ozmUtil::RingCallback::makeFileName(prefix, token, index);

    // prefix + (token before the first run of '#') + digits of index + (token after the run).
    const std::string::size_type first = token.find('#');
    // For the token "t###x#.osgb", first is 1 and last stops at 4, so head is "t" and tail is
    // "x#.osgb"; a later run stays as it is.
    const std::string head = first == std::string::npos ? std::string() : token.substr(0, first);
    std::string::size_type last = first == std::string::npos ? 0 : first;
    while (first != std::string::npos && last < token.size() && token[last] == '#')
        ++last;
    const std::string tail = first == std::string::npos ? token : token.substr(last);
    const std::string digits = std::to_string(index);
    // This has to come first: the offsets below subtract these lengths and would wrap round on a
    // shorter name.
    if (name.size() < prefix.size() + head.size() + digits.size() + tail.size()) __builtin_trap();
    if (name.compare(0, prefix.size() + head.size(), prefix + head) != 0) __builtin_trap();
    if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) __builtin_trap();
    const std::string middle =
        name.substr(prefix.size() + head.size(), name.size() - prefix.size() - head.size() - tail.size());
    // The index, zero-padded to the run's width at most.
    if (middle.size() < digits.size() || middle.substr(middle.size() - digits.size()) != digits)
        __builtin_trap();
    // Without a run, last - first wraps to 1, which no middle longer than the digits can equal, so
    // padding then traps as well.
    if (middle.size() > digits.size() && middle.size() != last - first) __builtin_trap();
    if (middle.find_first_not_of("0123456789") != std::string::npos) __builtin_trap();
    return 0;
}
