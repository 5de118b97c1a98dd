#include "convert/XdmfDescription.h"

#include <expat.h>

#include <osgDB/FileNameUtils>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace ozmTools {

namespace {

// An XDMF file is a short description: one this large is no such file.
const std::streamoff MaxFileBytes = std::streamoff(16) << 20;
// Grids at most, to bound what a hostile file makes us hold.
const std::size_t MaxGrids = 100000;

struct Item
{
    std::string format;
    std::string dimensions;
    std::string text;
};

struct Attribute
{
    std::string name;
    std::string center;
    Item item;
};

struct Grid
{
    std::string topology;
    std::string topologyDimensions;
    std::string geometry;
    std::vector<Item> geometryItems;
    std::vector<Attribute> attributes;
    bool hasTime = false;
    std::string time;
};

struct Parse
{
    std::vector<std::string> elements; // the open elements, outermost first
    std::vector<Grid> grids;
    bool inGrid = false;
    bool spatial = false;
    std::string error;
    // Where the text of the open data item goes, in the last grid: by place, not by pointer,
    // as an element inside the item may add to the vectors that hold it.
    enum class Target { None, Geometry, Attribute, TimeList } target = Target::None;
    std::size_t index = 0;
    // A collection's <Time TimeType="List"> with one time per grid in its data item.
    bool hasTimeList = false;
    Item timeList;

    Item* item()
    {
        if (target == Target::TimeList) return &timeList;
        if (grids.empty()) return nullptr;
        Grid& grid = grids.back();
        if (target == Target::Geometry && index < grid.geometryItems.size())
            return &grid.geometryItems[index];
        if (target == Target::Attribute && index < grid.attributes.size())
            return &grid.attributes[index].item;
        return nullptr;
    }
};

std::string attributeOf(const XML_Char** attributes, const char* name)
{
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    }
    return "";
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s)
{
    const std::string::size_type from = s.find_first_not_of(" \t\r\n");
    if (from == std::string::npos) return "";
    return s.substr(from, s.find_last_not_of(" \t\r\n") - from + 1);
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto* parse = static_cast<Parse*>(data);
    const std::string element = name;
    const std::string parent = parse->elements.empty() ? std::string() : parse->elements.back();
    parse->elements.push_back(element);
    if (!parse->error.empty()) return;
    if (element == "Grid") {
        const std::string type = upper(attributeOf(attributes, "GridType"));
        if (type == "COLLECTION") {
            if (upper(attributeOf(attributes, "CollectionType")) == "SPATIAL") parse->spatial = true;
        } else if (type.empty() || type == "UNIFORM") {
            if (parse->inGrid) {
                parse->error = "a grid inside a grid";
                return;
            }
            if (parse->grids.size() >= MaxGrids) {
                parse->error = "more than " + std::to_string(MaxGrids) + " grids";
                return;
            }
            parse->grids.emplace_back();
            parse->inGrid = true;
        } else {
            parse->error = "grids of type " + attributeOf(attributes, "GridType") + " are not read";
        }
        return;
    }
    if (!parse->inGrid) {
        if (element == "Time" && upper(attributeOf(attributes, "TimeType")) == "LIST")
            parse->hasTimeList = true;
        if (element == "DataItem" && parent == "Time" && parse->hasTimeList) {
            parse->timeList = Item{upper(attributeOf(attributes, "Format")), "", ""};
            parse->target = Parse::Target::TimeList;
        }
        return;
    }
    Grid& grid = parse->grids.back();
    if (element == "Topology") {
        grid.topology = upper(attributeOf(attributes, "TopologyType"));
        grid.topologyDimensions = attributeOf(attributes, "Dimensions");
    } else if (element == "Geometry") {
        grid.geometry = upper(attributeOf(attributes, "GeometryType"));
    } else if (element == "Attribute") {
        grid.attributes.push_back(
            {attributeOf(attributes, "Name"), upper(attributeOf(attributes, "Center")), {}});
    } else if (element == "Time") {
        grid.hasTime = true;
        grid.time = attributeOf(attributes, "Value");
    } else if (element == "DataItem") {
        Item item{upper(attributeOf(attributes, "Format")), attributeOf(attributes, "Dimensions"), ""};
        if (item.format.empty()) item.format = "XML";
        parse->target = Parse::Target::None;
        if (parent == "Geometry") {
            grid.geometryItems.push_back(item);
            parse->target = Parse::Target::Geometry;
            parse->index = grid.geometryItems.size() - 1;
        } else if (parent == "Attribute" && !grid.attributes.empty()) {
            grid.attributes.back().item = item;
            parse->target = Parse::Target::Attribute;
            parse->index = grid.attributes.size() - 1;
        }
    }
}

void XMLCALL endElement(void* data, const XML_Char* name)
{
    auto* parse = static_cast<Parse*>(data);
    if (!parse->elements.empty()) parse->elements.pop_back();
    const std::string element = name;
    if (element == "DataItem") parse->target = Parse::Target::None;
    // A uniform grid ends with its Grid element; a collection's end changes nothing kept.
    if (element == "Grid") {
        parse->inGrid = false;
        parse->target = Parse::Target::None;
    }
}

void XMLCALL characters(void* data, const XML_Char* text, int length)
{
    auto* parse = static_cast<Parse*>(data);
    Item* item = parse->item();
    if (item != nullptr && item->text.size() < (std::size_t(1) << 20))
        item->text.append(text, static_cast<std::size_t>(length));
}

// Whitespace-separated numbers, exactly `count` of them.
bool numbers(const std::string& text, std::size_t count, std::vector<double>& out)
{
    out.clear();
    const char* p = text.c_str();
    while (true) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        if (*p == '\0') break;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || !std::isfinite(v)) return false;
        out.push_back(v);
        p = end;
    }
    return out.size() == count;
}

std::string gridName(std::size_t i, std::size_t count)
{
    return count == 1 ? std::string("the grid")
                      : "grid " + std::to_string(i + 1) + " of " + std::to_string(count);
}

} // namespace

bool XdmfDescription::isXdmf(const std::string& path)
{
    const std::string suffix = osgDB::convertToLowerCase(osgDB::getFileExtension(path));
    return suffix == "xmf" || suffix == "xdmf";
}

bool XdmfDescription::read(const std::string& path, const std::string& attribute, std::string& error)
{
    _steps.clear();
    _names.clear();
    _attribute.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > MaxFileBytes) {
        error = "an XDMF description of " + std::to_string(size) + " bytes, more than the " +
                std::to_string(MaxFileBytes) + " one may have";
        return false;
    }
    in.seekg(0);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), size);
    return parse(text, osgDB::getFilePath(path), attribute, error);
}

bool XdmfDescription::parse(const std::string& text, const std::string& folder, const std::string& attribute,
                            std::string& error)
{
    _steps.clear();
    _names.clear();
    _attribute.clear();
    if (text.size() > static_cast<std::size_t>(MaxFileBytes)) {
        error = "an XDMF description of " + std::to_string(text.size()) + " bytes, more than the " +
                std::to_string(MaxFileBytes) + " one may have";
        return false;
    }
    Parse state;
    const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                         XML_ParserFree);
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), startElement, endElement);
    XML_SetCharacterDataHandler(parser.get(), characters);
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR) {
        error = "not valid XML: " + std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get()));
        return false;
    }
    if (!state.error.empty()) {
        error = state.error;
        return false;
    }
    if (state.spatial) {
        error = "spatial collections (a grid in pieces) are not read; a grid of one piece or a temporal "
                "collection is";
        return false;
    }
    if (state.grids.empty()) {
        error = "no uniform grid";
        return false;
    }
    for (const Attribute& a : state.grids.front().attributes)
        _names.push_back(a.name);

    const std::size_t count = state.grids.size();
    std::vector<double> listed;
    if (state.hasTimeList && ((state.timeList.format != "XML" && !state.timeList.format.empty()) ||
                              !numbers(state.timeList.text, count, listed))) {
        error = "the collection's time list must hold one number per grid (" + std::to_string(count) +
                ") in the file";
        return false;
    }
    bool anyTime = false;
    for (std::size_t g = 0; g < count; ++g) {
        const Grid& grid = state.grids[g];
        const std::string which = gridName(g, count);
        if (grid.topology != "3DCORECTMESH") {
            error = which + ": topology " + (grid.topology.empty() ? std::string("(none)") : grid.topology) +
                    " is not read; a uniform grid (3DCoRectMesh) is";
            return false;
        }
        std::vector<double> points;
        if (!numbers(grid.topologyDimensions, 3, points)) {
            error = which + ": the topology's Dimensions must be three whole numbers (z y x), not \"" +
                    grid.topologyDimensions + "\"";
            return false;
        }
        if (grid.geometry != "ORIGIN_DXDYDZ" || grid.geometryItems.size() != 2) {
            error = which + ": the geometry must be ORIGIN_DXDYDZ with two data items (origin, spacing)";
            return false;
        }
        std::vector<double> origin, spacing;
        if (grid.geometryItems[0].format != "XML" || grid.geometryItems[1].format != "XML" ||
            !numbers(grid.geometryItems[0].text, 3, origin) ||
            !numbers(grid.geometryItems[1].text, 3, spacing)) {
            error =
                which + ": the geometry's origin and spacing must be three numbers each (z y x) in the file";
            return false;
        }
        for (double d : spacing) {
            if (!(d > 0.0)) {
                error = which + ": the spacing must be positive";
                return false;
            }
        }
        const Attribute* chosen = nullptr;
        if (attribute.empty()) {
            if (grid.attributes.size() != 1) {
                std::string names;
                for (std::size_t i = 0; i < grid.attributes.size(); ++i)
                    names += (i ? ", " : "") + grid.attributes[i].name;
                error = grid.attributes.empty()
                            ? which + ": no attribute (data) on the grid"
                            : "several attributes (" + names + "): choose one with --var NAME";
                return false;
            }
            chosen = &grid.attributes.front();
        } else {
            std::string names;
            for (const Attribute& a : grid.attributes) {
                if (a.name == attribute && chosen == nullptr) chosen = &a;
                names += (names.empty() ? "" : ", ") + a.name;
            }
            if (chosen == nullptr) {
                error = which + ": no attribute \"" + attribute + "\"; " +
                        (names.empty() ? std::string("it has none") : "its attributes are: " + names);
                return false;
            }
        }
        _attribute = chosen->name;
        const Item& item = chosen->item;
        if (item.format != "HDF") {
            error = which + ": attribute \"" + chosen->name + "\" is not in an HDF5 file (Format " +
                    item.format + "); only HDF data items are read";
            return false;
        }
        const std::string reference = trimmed(item.text);
        const std::string::size_type colon = reference.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 >= reference.size()) {
            error =
                which + ": attribute \"" + chosen->name + "\" names \"" + reference + "\", not FILE:/DATASET";
            return false;
        }
        Step step;
        const std::string file = reference.substr(0, colon);
        step.file = file[0] == '/' || folder.empty() ? file : osgDB::concatPaths(folder, file);
        step.dataset = reference.substr(colon + 1);
        const bool cells = chosen->center == "CELL";
        for (int i = 0; i < 3; ++i) {
            const double n = points[static_cast<std::size_t>(2 - i)] - (cells ? 1.0 : 0.0);
            if (n < 1.0 || n > INT_MAX || n != std::floor(n)) {
                error = which + ": the topology's Dimensions must be whole numbers of at least " +
                        std::string(cells ? "2 for cell data" : "1");
                return false;
            }
            step.dimensions[static_cast<std::size_t>(i)] = static_cast<int>(n);
            step.spacing[i] = spacing[static_cast<std::size_t>(2 - i)];
            // Cell data sit at the cells' centres.
            step.origin[i] = origin[static_cast<std::size_t>(2 - i)] + (cells ? step.spacing[i] / 2 : 0.0);
        }
        if (grid.hasTime) {
            char* end = nullptr;
            step.time = std::strtod(grid.time.c_str(), &end);
            if (grid.time.empty() || *end != '\0' || !std::isfinite(step.time)) {
                error = which + ": its time \"" + grid.time + "\" is not a number";
                return false;
            }
            step.hasTime = true;
            anyTime = true;
        } else if (!listed.empty()) {
            step.time = listed[g];
            step.hasTime = true;
            anyTime = true;
        }
        _steps.push_back(step);
    }
    // Times for some steps only give no time line.
    if (anyTime) {
        for (std::size_t g = 0; g < count; ++g) {
            if (!_steps[g].hasTime) {
                error = gridName(g, count) + " has no time where the others have one";
                return false;
            }
            if (g > 0 && !(_steps[g].time > _steps[g - 1].time)) {
                error = gridName(g, count) + ": its time does not follow the one before";
                return false;
            }
        }
    }
    return true;
}

} // namespace ozmTools
