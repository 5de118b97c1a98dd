#include "flow/FlowQuantity.h"

#include <algorithm>
#include <iterator>
#include <sstream>

namespace ozmFlow {

namespace {

struct Entry
{
    FlowQuantity::Kind kind;
    const char* name;
};

const Entry Entries[] = {
    {FlowQuantity::Speed, "speed"},
    {FlowQuantity::U, "u"},
    {FlowQuantity::V, "v"},
    {FlowQuantity::W, "w"},
    {FlowQuantity::Vorticity, "vorticity"},
    {FlowQuantity::Helicity, "helicity"},
    {FlowQuantity::Divergence, "divergence"},
    {FlowQuantity::QCriterion, "q-criterion"},
    {FlowQuantity::Lambda2, "lambda2"},
};

// Metres per second in the spellings CF files use.
bool metresPerSecond(const std::string& units)
{
    const char* const spellings[] = {"m s-1",
                                     "m/s",
                                     "m s^-1",
                                     "m.s-1",
                                     "m s**-1",
                                     "meter second-1",
                                     "metre second-1",
                                     "meters per second",
                                     "metres per second"};
    return std::any_of(std::begin(spellings), std::end(spellings),
                       [&](const char* spelling) { return units == spelling; });
}

bool metres(const std::string& units)
{
    return units == "m" || units == "meter" || units == "metre" || units == "meters" || units == "metres";
}

} // namespace

std::vector<FlowQuantity::Kind> FlowQuantity::all()
{
    std::vector<Kind> kinds;
    for (const Entry& e : Entries)
        kinds.push_back(e.kind);
    return kinds;
}

std::string FlowQuantity::name(Kind kind)
{
    for (const Entry& e : Entries) {
        if (e.kind == kind) return e.name;
    }
    return {};
}

bool FlowQuantity::fromName(const std::string& name, Kind& kind)
{
    for (const Entry& e : Entries) {
        if (name == e.name) {
            kind = e.kind;
            return true;
        }
    }
    return false;
}

bool FlowQuantity::parseList(const std::string& list, std::vector<Kind>& kinds, std::string& error)
{
    kinds.clear();
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        Kind kind = Speed;
        if (!fromName(item, kind)) {
            std::string names;
            for (const Entry& e : Entries)
                names += std::string(names.empty() ? "" : ", ") + e.name;
            error = "unknown quantity \"" + item + "\" (" + names + ")";
            return false;
        }
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    if (kinds.empty() || list.back() == ',') {
        error = "an empty quantity name in \"" + list + "\"";
        return false;
    }
    return true;
}

bool FlowQuantity::needsGradient(Kind kind)
{
    return kind != Speed && kind != U && kind != V && kind != W;
}

std::string FlowQuantity::units(Kind kind, const std::string& velocityUnits, const std::string& lengthUnits)
{
    if (!needsGradient(kind)) return velocityUnits;
    if (velocityUnits.empty() || lengthUnits.empty()) return {};
    const bool si = metresPerSecond(velocityUnits) && metres(lengthUnits);
    switch (kind) {
    case Vorticity:
    case Divergence: return si ? "s-1" : "(" + velocityUnits + ")/(" + lengthUnits + ")";
    case Helicity: return si ? "m s-2" : "(" + velocityUnits + ")^2/(" + lengthUnits + ")";
    default: return si ? "s-2" : "((" + velocityUnits + ")/(" + lengthUnits + "))^2";
    }
}

} // namespace ozmFlow
