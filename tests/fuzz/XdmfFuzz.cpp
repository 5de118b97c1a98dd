// Fuzz target: the XDMF description parser on any text (the XML, the grids it takes and
// refuses, the numbers of the topology and geometry, the times of a series).
#include "convert/XdmfDescription.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ozmTools::XdmfDescription description;
    std::string error;
    if (!description.parse(text, "", "", error)) {
        if (error.empty()) __builtin_trap(); // every refusal says why
        return 0;
    }
    // What it takes is a series of whole grids with times that go forward.
    if (description.steps().empty()) __builtin_trap();
    const ozmTools::XdmfDescription::Step* before = nullptr;
    for (const ozmTools::XdmfDescription::Step& step : description.steps()) {
        for (int i = 0; i < 3; ++i) {
            if (step.dimensions[static_cast<std::size_t>(i)] < 1 || !(step.spacing[i] > 0.0))
                __builtin_trap();
        }
        if (step.file.empty() || step.dataset.empty()) __builtin_trap();
        if (before != nullptr && step.hasTime != before->hasTime) __builtin_trap();
        if (before != nullptr && step.hasTime && !(step.time > before->time)) __builtin_trap();
        before = &step;
    }
    return 0;
}
