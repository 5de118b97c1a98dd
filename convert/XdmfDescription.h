#pragma once

#include <osg/Vec3d>

#include <array>
#include <string>
#include <vector>

namespace ozmTools {

// What an XDMF file (.xmf, .xdmf) says about volumes on uniform grids: grids of topology
// 3DCoRectMesh with ORIGIN_DXDYDZ geometry (both in z, y, x order, inline XML numbers) whose
// attributes are HDF5 datasets ("FILE.h5:/group/dataset", FILE relative to the XDMF file).
// One grid is one step; a temporal collection of grids is a series, with the steps' times
// where each grid has its <Time Value="..."> or the collection a <Time TimeType="List">.
class XdmfDescription
{
public:
    struct Step
    {
        std::string file;                         // the HDF5 file, as a path to open
        std::string dataset;                      // its dataset
        std::array<int, 3> dimensions{{0, 0, 0}}; // of the data, x fastest
        osg::Vec3d spacing{1.0, 1.0, 1.0};        // x, y, z
        osg::Vec3d origin{0.0, 0.0, 0.0};         // of the first point, x, y, z
        bool hasTime = false;
        double time = 0.0;
    };

    static bool isXdmf(const std::string& path);

    // Reads the file and picks the attribute `attribute` (by its Name), or when empty the only
    // one; false with a one-line reason otherwise.
    bool read(const std::string& path, const std::string& attribute, std::string& error);
    // The same on the file's text; relative HDF5 files are taken in `folder` ("" for the
    // current one).
    bool parse(const std::string& text, const std::string& folder, const std::string& attribute,
               std::string& error);

    const std::vector<Step>& steps() const { return _steps; }
    const std::string& attributeName() const { return _attribute; }
    // The attributes' names of the first grid, for a choice; filled once the XML is read, also
    // when read() then fails (for want of a choice among them).
    const std::vector<std::string>& attributeNames() const { return _names; }

private:
    std::vector<Step> _steps;
    std::string _attribute;
    std::vector<std::string> _names;
};

} // namespace ozmTools
