#include "raycast/SlicePlanes.h"

#include <osg/Depth>
#include <osg/Program>
#include <osg/Shader>

#include <algorithm>
#include <cmath>
#include <string>

namespace RayCaster {

namespace {

// The planes' own program, part of the viewer rather than of a data tree: any tree's volume
// can be sliced, also one whose shader files predate the planes. The samplers, the table and
// the data mapping are the ray caster's, bound on the volume's state set.
const char* const kVertexSource = R"(#version 130
varying vec3 volumeCoord;
void main()
{
    volumeCoord = gl_MultiTexCoord0.xyz;
    gl_Position = ftransform();
}
)";

const char* const kFragmentSource = R"(
#ifdef TIME_SERIES
uniform sampler3D VolumeTexture1;
uniform sampler3D VolumeTexture2;
uniform float timeBetweenSteps;
#else
uniform sampler3D VolumeTexture;
#endif
uniform sampler1D TFTexture;
uniform float dataScale;
uniform float dataBias;
uniform vec3 sliceVoxels;
uniform bool sliceNearest;
uniform bool sliceGrey;
// Grey = value * x + y, clamped.
uniform vec2 sliceGreyMap;
varying vec3 volumeCoord;

float value(vec3 tc)
{
#ifdef TIME_SERIES
    return mix(texture3D(VolumeTexture1, tc).r, texture3D(VolumeTexture2, tc).r,
               clamp(timeBetweenSteps, 0.0, 1.0));
#else
    return texture3D(VolumeTexture, tc).r;
#endif
}

void main()
{
    vec3 tc = volumeCoord;
    if (sliceNearest) tc = (min(floor(tc * sliceVoxels), sliceVoxels - 1.0) + 0.5) / sliceVoxels;
    float v = value(tc);
    // Masked voxels are no data: nothing is drawn there.
    if (isnan(v)) discard;
    vec3 colour = sliceGrey ? vec3(clamp(v * sliceGreyMap.x + sliceGreyMap.y, 0.0, 1.0))
                            : texture1D(TFTexture, v * dataScale + dataBias).rgb;
    gl_FragColor = vec4(colour, 1.0);
}
)";

// After the volume's transparent bin, so the planes cover what the volume drew.
const int kSliceBin = 20;

osg::Vec2f greyMap(float level, float width)
{
    return {1.f / width, 0.5f - level / width};
}

} // namespace

SlicePlanes::SlicePlanes(osg::Geode* volume, osg::Drawable* cube, bool series, float dataMin, float dataMax)
    : _volume(volume), _cube(cube), _dataMin(dataMin), _dataMax(dataMax), _level(0.5f * (dataMin + dataMax)),
      _width(dataMax - dataMin)
{
    if (!(_width > 0.f) || !std::isfinite(_width) || !std::isfinite(_level)) {
        _level = 0.5f;
        _width = 1.f;
    }
    _stateSet = new osg::StateSet;
    osg::ref_ptr<osg::Program> program = new osg::Program;
    program->setName("SlicePlanes");
    program->addShader(new osg::Shader(osg::Shader::VERTEX, kVertexSource));
    const std::string fragment =
        std::string("#version 130\n") + (series ? "#define TIME_SERIES 1\n" : "") + kFragmentSource;
    program->addShader(new osg::Shader(osg::Shader::FRAGMENT, fragment));
    _stateSet->setAttributeAndModes(program.get(), osg::StateAttribute::ON);
    _stateSet->setMode(GL_BLEND, osg::StateAttribute::OFF);
    _stateSet->setMode(GL_ALPHA_TEST, osg::StateAttribute::OFF);
    _stateSet->setMode(GL_DEPTH_TEST, osg::StateAttribute::ON);
    _stateSet->setAttributeAndModes(new osg::Depth(osg::Depth::LESS, 0.0, 1.0, true),
                                    osg::StateAttribute::ON);
    _stateSet->setRenderBinDetails(kSliceBin, "RenderBin");
    _voxels = new osg::Uniform("sliceVoxels", osg::Vec3f(1.f, 1.f, 1.f));
    _nearestUniform = new osg::Uniform("sliceNearest", _nearest);
    _grey = new osg::Uniform("sliceGrey", false);
    _greyMap = new osg::Uniform("sliceGreyMap", greyMap(_level, _width));
    for (osg::Uniform* u : {_voxels.get(), _nearestUniform.get(), _grey.get(), _greyMap.get()})
        _stateSet->addUniform(u, osg::StateAttribute::ON);

    for (int a = X; a <= Z; ++a) {
        osg::ref_ptr<osg::Geometry> plane = new osg::Geometry;
        plane->setName(std::string("Slice") + axisName(static_cast<Axis>(a)));
        plane->setUseDisplayList(false);
        plane->setUseVertexBufferObjects(true);
        plane->setVertexArray(new osg::Vec3Array(4));
        plane->setTexCoordArray(0, new osg::Vec3Array(4), osg::Array::BIND_PER_VERTEX);
        plane->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
        plane->setStateSet(_stateSet.get());
        _planes[a] = plane;
    }
}

const char* SlicePlanes::axisName(Axis axis)
{
    static const char* const kNames[3] = {"X", "Y", "Z"};
    return kNames[axis];
}

void SlicePlanes::setBox(const osg::Vec3f& extents, const osg::Vec3f& dims)
{
    _extents = extents;
    for (int a = X; a <= Z; ++a) {
        const int size = std::max(1, static_cast<int>(std::lround(dims[a])));
        // A new volume's planes start in its middle.
        if (size != _dims[a]) _index[a] = size / 2;
        _dims[a] = size;
    }
    _voxels->set(osg::Vec3f(float(_dims[X]), float(_dims[Y]), float(_dims[Z])));
    for (int a = X; a <= Z; ++a)
        placePlane(static_cast<Axis>(a));
    changed();
}

void SlicePlanes::placePlane(Axis axis)
{
    osg::Geometry* plane = _planes[axis].get();
    auto* vertices = static_cast<osg::Vec3Array*>(plane->getVertexArray());
    auto* coords = static_cast<osg::Vec3Array*>(plane->getTexCoordArray(0));
    const float at = (static_cast<float>(_index[axis]) + 0.5f) / static_cast<float>(_dims[axis]);
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;
    static const float kCorners[4][2] = {{0.f, 0.f}, {1.f, 0.f}, {1.f, 1.f}, {0.f, 1.f}};
    for (int i = 0; i < 4; ++i) {
        osg::Vec3f tc;
        tc[axis] = at;
        tc[u] = kCorners[i][0];
        tc[v] = kCorners[i][1];
        (*coords)[i] = tc;
        (*vertices)[i] = osg::Vec3f(tc.x() * _extents.x(), tc.y() * _extents.y(), tc.z() * _extents.z());
    }
    vertices->dirty();
    coords->dirty();
    plane->dirtyBound();
}

void SlicePlanes::attach(Axis axis, bool on)
{
    osg::ref_ptr<osg::Geode> volume;
    if (!_volume.lock(volume)) return;
    osg::Geometry* plane = _planes[axis].get();
    if (on && !volume->containsDrawable(plane)) volume->addDrawable(plane);
    if (!on && volume->containsDrawable(plane)) volume->removeDrawable(plane);
}

void SlicePlanes::setShown(Axis axis, bool shown)
{
    if (_shown[axis] == shown) return;
    _shown[axis] = shown;
    attach(axis, shown);
    changed();
}

void SlicePlanes::setIndex(Axis axis, int index)
{
    index = std::clamp(index, 0, _dims[axis] - 1);
    if (index == _index[axis]) return;
    _index[axis] = index;
    placePlane(axis);
    changed();
}

void SlicePlanes::setVolumeShown(bool shown)
{
    if (_volumeShown == shown) return;
    _volumeShown = shown;
    osg::ref_ptr<osg::Drawable> cube;
    if (_cube.lock(cube)) cube->setNodeMask(shown ? ~0u : 0u);
    changed();
}

void SlicePlanes::setColouring(Colouring colouring)
{
    if (_colouring == colouring) return;
    _colouring = colouring;
    _grey->set(colouring == GreyWindow);
    changed();
}

void SlicePlanes::setGreyWindow(float level, float width)
{
    if (!(width > 0.f) || !std::isfinite(width) || !std::isfinite(level)) return;
    if (level == _level && width == _width) return;
    _level = level;
    _width = width;
    _greyMap->set(greyMap(level, width));
    changed();
}

void SlicePlanes::setNearest(bool nearest)
{
    if (_nearest == nearest) return;
    _nearest = nearest;
    _nearestUniform->set(nearest);
    changed();
}

} // namespace RayCaster
