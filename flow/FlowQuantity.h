#pragma once

#include <string>
#include <vector>

namespace ozmFlow {

// The quantities derived from a velocity field, and their names and units as the converter's
// command line and summary use them.
class FlowQuantity
{
public:
    enum Kind { Speed, U, V, W, Vorticity, Helicity, Divergence, QCriterion, Lambda2 };

    static std::vector<Kind> all();
    // "speed", "u", "v", "w", "vorticity", "helicity", "divergence", "q-criterion", "lambda2".
    static std::string name(Kind kind);
    static bool fromName(const std::string& name, Kind& kind);
    // A comma-separated list of names, in the order given, each once; false with the name at
    // fault in `error`.
    static bool parseList(const std::string& list, std::vector<Kind>& kinds, std::string& error);
    // Whether the quantity needs the velocity's derivatives (not only its value).
    static bool needsGradient(Kind kind);
    // The quantity's units from those of the velocity and of the grid's spacing; "" when either
    // is unknown and the quantity needs it.
    static std::string units(Kind kind, const std::string& velocityUnits, const std::string& lengthUnits);
};

} // namespace ozmFlow
