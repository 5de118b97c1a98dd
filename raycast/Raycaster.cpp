#include "raycast/Raycaster.h"

#include "raycast/BrickMap.h"
#include "raycast/CoarseVolume.h"
#include "raycast/GradientSubload.h"
#include "raycast/GradientVolume.h"
#include "raycast/SegmentTable.h"

#include "ozmConf/Configuration.h"
#include "ozmConf/DataTree.h"
#include "raycast/VolumeTexture3D.h"
#include "readers/VolumeGeometry.h"
#include "shader/ShaderConstants.h"
#include "streaming/RingCullCallback.h"
#include "streaming/RingTexture3DCallback.h"

#include <osg/BlendFunc>
#include <osg/Notify>
#include <osg/Program>
#include <osg/Shader>
#include <osg/observer_ptr>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <system_error>

#ifndef GL_INTENSITY32F_ARB
#define GL_INTENSITY32F_ARB 0x8817
#endif
#ifndef GL_RGBA16F_ARB
#define GL_RGBA16F_ARB 0x881A
#endif

namespace RayCaster {

namespace {

const char* const kBuildScene = "Raycaster::buildScene()";
const char* const kCreateRing = "Raycaster::createRingTexture3D()";
// Optional keys of the box's shape: the voxel spacing (x, y, z) and a factor on z.
const char* const kSpacingKey = "FLOWFIELD_DATA_SPACING";
const char* const kExaggerationKey = "FLOWFIELD_VERTICAL_EXAGGERATION";
const char* const kBricksMaxSideKey = "FLOWFIELD_BRICKS_MAX_SIDE";
// More steps than any series on disk has; a count beyond it is a mistake in the configuration.
const unsigned int kMaxSteps = 1000000;

// Every texel of the default transfer function.
const unsigned char kDefaultTexel[4] = {40, 230, 70, 255};

// The box length whose opacity a table entry gives (the shaders' REFERENCE_STEP).
const float kReferenceStep = 1.f / 128.f;

// The finest voxel side in box units, the sample spacing at full quality.
float finestVoxel(const osg::Vec3f& extents, const osg::Vec3f& dims)
{
    return std::min({extents.x() / dims.x(), extents.y() / dims.y(), extents.z() / dims.z()});
}

// The text of a shader with `line` defined after its #version line.
std::string withDefine(const std::string& source, const std::string& line)
{
    const std::size_t version = source.find("#version");
    if (version == std::string::npos) return line + "\n" + source;
    const std::size_t end = source.find('\n', version);
    if (end == std::string::npos) return source + "\n" + line + "\n";
    return source.substr(0, end + 1) + line + "\n" + source.substr(end + 1);
}

osg::Texture3D* createDataTexture(osg::Image* image, osg::Texture::FilterMode filter)
{
    osg::Texture3D* texture = new osg::Texture3D;
    texture->setFilter(osg::Texture::MIN_FILTER, filter);
    texture->setFilter(osg::Texture::MAG_FILTER, filter);
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    texture->setResizeNonPowerOfTwoHint(false);
    // Derived from the volume, nothing else needs them once they are on the GPU.
    texture->setUnRefImageDataAfterApply(true);
    texture->setImage(image);
    return texture;
}

// The bytes a 3D texture takes: its texels (the image's, or the size set for a texture filled
// by slabs or of an image already let go) times the internal format's texel.
std::uint64_t textureBytes(const osg::Texture3D* texture)
{
    if (texture == nullptr) return 0;
    const osg::Image* image = texture->getImage();
    std::uint64_t texels =
        image != nullptr
            ? std::uint64_t(image->s()) * std::uint64_t(image->t()) * std::uint64_t(image->r())
            : std::uint64_t(texture->getTextureWidth()) * std::uint64_t(texture->getTextureHeight()) *
                  std::uint64_t(texture->getTextureDepth());
    std::uint64_t texelBytes = 4;
    switch (texture->getInternalFormat()) {
    case GL_RGBA16F_ARB: texelBytes = 8; break;
    case GL_LUMINANCE:
    case GL_LUMINANCE8:
    case GL_ALPHA:
    case GL_ALPHA8:
    case GL_INTENSITY8: texelBytes = 1; break;
    case GL_INTENSITY32F_ARB:
    case GL_RGBA:
    case GL_RGBA8: texelBytes = 4; break;
    default:
        if (image != nullptr)
            texelBytes =
                osg::Image::computePixelSizeInBits(image->getPixelFormat(), image->getDataType()) / 8u;
        break;
    }
    return texels * texelBytes;
}

// A 1^3 texture of one texel, where a volume gives no gradient or brick map.
osg::Texture3D* createConstantTexture(GLenum format, const unsigned char* texel)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(1, 1, 1, format, GL_UNSIGNED_BYTE);
    std::copy(texel, texel + osg::Image::computeNumComponents(format), image->data());
    return createDataTexture(image.get(), osg::Texture::NEAREST);
}

} // namespace

Raycaster::Raycaster(ozmConf::Configuration* config, float isoValue)
    : Raycaster(config, isoValue, ozmConf::DataTree::rootFromEnvironment())
{
}

Raycaster::Raycaster(ozmConf::Configuration* config, float isoValue, const std::string& dataRoot)
    : _basePath(ozmConf::DataTree::basePath(dataRoot)), _isoValue(isoValue), _valid(false),
      _singleVolume(true), _config(config), _tfByteSize(4 * Shader::kTfEntries), _tfWidth(Shader::kTfEntries),
      _lighting(true), _stepScale(1.f), _baseStep(kReferenceStep), _changeCount(0)
{
    _valid = buildScene();
}

Raycaster::~Raycaster()
{
    _extents.reset();
    _dataMax = nullptr;
    _dataMin = nullptr;
    _tfTexture = nullptr;
    _tfImage = nullptr;
    _ringCallback = nullptr;
    _volumeTexture = nullptr;
    _volumeImage = nullptr;
    _basePath.clear();
    _rootNode = nullptr;
}

osg::Node* Raycaster::getRootNode()
{
    return _rootNode.get();
}

unsigned int Raycaster::getChangeCount() const
{
    return _changeCount + (_slices.valid() ? _slices->getChangeCount() : 0u);
}

namespace {
std::atomic<std::uint64_t>& keptValuesLimit()
{
    static std::atomic<std::uint64_t> limit{Raycaster::kKeptValuesBytes};
    return limit;
}
} // namespace

void Raycaster::setKeptValuesLimit(std::uint64_t bytes)
{
    keptValuesLimit() = bytes;
}

std::uint64_t Raycaster::getKeptValuesLimit()
{
    return keptValuesLimit();
}

std::string Raycaster::getShownFile() const
{
    if (_singleVolume || !_ringCallback.valid()) return _volumeFile;
    const ozmUtil::SimulationStamp* clock = _ringCallback->getClock();
    const unsigned int step = clock != nullptr ? clock->getShownStep() : 0u;
    const std::vector<std::string>& files = _ringCallback->_fileNames;
    return step < files.size() ? files[step] : std::string();
}

bool Raycaster::isValid() const
{
    return _valid;
}

bool Raycaster::buildScene()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::StateSet* stateSet = geode->getOrCreateStateSet();

    if (_config == nullptr) {
        osg::notify(osg::FATAL) << kBuildScene << ": No Config." << std::endl;
        return false;
    }

    _stateSet = stateSet;
    _lighting = _config->getOptionalBool("RAYCASTER_LIGHTING", true);
    bool result = _config->requireBool(kBuildScene, "USE_SINGLE_VOLUME_TEXTURE", _singleVolume);
    // The shaders declare the data range as floats; another type would never reach them.
    _dataMin = _config->requireUniform(kBuildScene, "FLOWFIELD_DATA_MIN", osg::Uniform::FLOAT);
    result = _dataMin.valid() && result;
    _dataMax = _config->requireUniform(kBuildScene, "FLOWFIELD_DATA_MAX", osg::Uniform::FLOAT);
    result = _dataMax.valid() && result;
    if (_dataMin.valid() && _dataMax.valid()) warnAboutDataRange();

    std::string path = _basePath;
    if (_singleVolume) {
        path += "images/";
        std::string name;
        result = _config->requireString(kBuildScene, "SINGLE_VOLUME_TEXTURE", name) && result;
        path += name;
        // Without a name the path is the folder itself, which no reader takes.
        _volumeTexture = name.empty() ? nullptr : loadVolumeTexture(path);
        _volumeFile = path;
        _tfTexture = createTransferFunctionTexture();
        result = setupStaticProgram(stateSet) && result;
    } else {
        path += "osgQuillOut/";
        _tfTexture = createTransferFunctionTexture();
        result = createRingTexture3D(path, _ringCallback) && result;
        result = setupAnimationProgram(stateSet) && result;
    }

    if (result) {
        if (!_singleVolume) {
            geode->setDataVariance(osg::Object::DYNAMIC);
            geode->setUpdateCallback(_ringCallback.get());
            // Nothing is drawn until the ring has the first step.
            geode->setCullCallback(new RingCullCallback(_ringCallback.get()));
        }
        stateSet->setMode(GL_BLEND, osg::StateAttribute::ON);
        stateSet->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
        stateSet->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA),
                                       osg::StateAttribute::ON);
        stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
        geode->addDrawable(createBoundingCube());
        _rootNode = geode;
        float lo = 0.f, hi = 1.f;
        _dataMin->get(lo);
        _dataMax->get(hi);
        _slices = new SlicePlanes(geode.get(), _boundingCube.get(), !_singleVolume, lo, hi);
        _slices->setBox(_extents != nullptr ? *_extents : osg::Vec3f(1.f, 1.f, 1.f), _volumeDims);
    }
    return result;
}

std::uint64_t Raycaster::getTextureBytes() const
{
    std::uint64_t bytes = 0;
    if (_singleVolume) {
        if (_volumeTexture.valid() && _volumeImage.valid())
            bytes += VolumeTexture3D::textureBytes(*_volumeImage, _volumeTexture->getInternalFormat());
    } else if (_ringCallback.valid()) {
        for (unsigned int slot = 0; slot < _ringCallback->_ringSize; ++slot)
            bytes += textureBytes(_ringCallback->getTexture(slot).get());
    }
    for (const osg::Texture3D* texture :
         {_normalTexture.get(), _coarseVolumeTexture.get(), _coarseNormalTexture.get(), _brickTexture.get()})
        bytes += textureBytes(texture);
    return bytes;
}

void Raycaster::getDataRange(float& lo, float& hi) const
{
    lo = 0.f;
    hi = 1.f;
    if (_dataMin.valid()) _dataMin->get(lo);
    if (_dataMax.valid()) _dataMax->get(hi);
}

void Raycaster::warnAboutDataRange() const
{
    // The shaders map [min, max] onto the transfer function; an empty or reversed range, or one
    // that is not a number, leaves the picture flat or empty, so say why.
    float lo = 0.f;
    float hi = 0.f;
    _dataMin->get(lo);
    _dataMax->get(hi);
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) {
        osg::notify(osg::WARN) << kBuildScene << ": Param \"FLOWFIELD_DATA_MAX\" (" << hi
                               << ") should be a number greater than \"FLOWFIELD_DATA_MIN\" (" << lo << ")."
                               << std::endl;
    }
}

osg::Vec3f Raycaster::worldScale(const osg::Image* image)
{
    osg::Vec3d file(1.0, 1.0, 1.0);
    if (image != nullptr) ozmIO::VolumeGeometry::spacing(*image, file);
    const osg::Vec3f fileSpacing(file);
    if (!_shapeKeysRead) readShapeKeys(fileSpacing);
    const osg::Vec3f spacing = _hasKeySpacing ? _keySpacing : fileSpacing;
    return osg::Vec3f(spacing.x(), spacing.y(), spacing.z() * _exaggeration);
}

void Raycaster::readShapeKeys(const osg::Vec3f& fileSpacing)
{
    _shapeKeysRead = true;
    // The configuration's spacing wins over the file's; one of the wrong type or out of range
    // counts as missing.
    if (_config != nullptr && _config->hasKey(kSpacingKey)) {
        const osg::Vec3f s = _config->getOptionalVec3(kSpacingKey, fileSpacing);
        const osg::Uniform* typed = _config->getUniform(kSpacingKey);
        if (s.x() > 0.f && s.y() > 0.f && s.z() > 0.f && std::isfinite(s.x()) && std::isfinite(s.y()) &&
            std::isfinite(s.z())) {
            _hasKeySpacing = typed != nullptr && typed->getType() == osg::Uniform::FLOAT_VEC3;
            _keySpacing = s;
        } else {
            osg::notify(osg::WARN) << "Raycaster::buildScene(): Param \"" << kSpacingKey << "\" (" << s.x()
                                   << ", " << s.y() << ", " << s.z()
                                   << ") must be positive and finite; using (" << fileSpacing.x() << ", "
                                   << fileSpacing.y() << ", " << fileSpacing.z() << ")." << std::endl;
        }
    }
    _exaggeration = _config != nullptr ? _config->getOptionalFloat(kExaggerationKey, 1.f) : 1.f;
    if (!(_exaggeration > 0.f) || !std::isfinite(_exaggeration)) {
        osg::notify(osg::WARN) << "Raycaster::buildScene(): Param \"" << kExaggerationKey << "\" ("
                               << _exaggeration << ") must be a positive number; using 1." << std::endl;
        _exaggeration = 1.f;
    }
}

void Raycaster::setExtents(const osg::Vec3f& dims, const osg::Image* image)
{
    // The box's proportions are those of the volume in world units: voxels times spacing.
    const osg::Vec3f scale = worldScale(image);
    const osg::Vec3f size(dims.x() * scale.x(), dims.y() * scale.y(), dims.z() * scale.z());
    const float m = std::max({size.x(), size.y(), size.z()});
    _extents = std::make_unique<osg::Vec3f>(size / m);
    _dataSpacing = osg::Vec3f(scale.x(), scale.y(), scale.z() / _exaggeration);
}

void Raycaster::fitSeriesBox(const osg::Image& first)
{
    _firstHasSpacing = ozmIO::VolumeGeometry::spacing(first, _firstSpacing);
    _stepSpacingReported = false;
    if (_extents == nullptr) return;
    const osg::Vec3f before = *_extents;
    setExtents(_volumeDims, &first);
    if (*_extents == before) return;
    // Nothing of the series has been drawn yet (the cull callback waits for the first picture).
    const osg::Vec3f e = *_extents;
    if (auto* vertices = _boundingCube.valid()
                             ? dynamic_cast<osg::Vec3Array*>(_boundingCube->getVertexArray())
                             : nullptr) {
        const osg::Vec3Array* texCoords =
            dynamic_cast<const osg::Vec3Array*>(_boundingCube->getTexCoordArray(0));
        for (unsigned int i = 0; i < vertices->size() && texCoords != nullptr && i < texCoords->size(); ++i) {
            const osg::Vec3f& t = (*texCoords)[i];
            (*vertices)[i] = osg::Vec3f(t.x() * e.x(), t.y() * e.y(), t.z() * e.z());
        }
        vertices->dirty();
        _boundingCube->dirtyGLObjects();
        _boundingCube->dirtyBound();
        // A geode takes its drawables' boxes, not their spheres, so the drawable's own dirtyBound()
        // does not reach the nodes above it: they are told here.
        for (unsigned int i = 0; i < _boundingCube->getNumParents(); ++i)
            _boundingCube->getParent(i)->dirtyBound();
    }
    if (_world2Tex.valid()) _world2Tex->set(world2Tex());
    if (_slices.valid()) _slices->setBox(e, _volumeDims);
    _baseStep = finestVoxel(e, _volumeDims);
    updateDerivedTables();
}

void Raycaster::checkStepSpacing(const osg::Image& image)
{
    // The configuration's spacing shapes the box whatever the files say.
    if (_hasKeySpacing || _stepSpacingReported) return;
    osg::Vec3d spacing;
    const bool has = ozmIO::VolumeGeometry::spacing(image, spacing);
    if (has == _firstHasSpacing && (!has || spacing == _firstSpacing)) return;
    _stepSpacingReported = true;
    const osg::Vec3d shown = has ? spacing : osg::Vec3d(1.0, 1.0, 1.0);
    const osg::Vec3d first = _firstHasSpacing ? _firstSpacing : osg::Vec3d(1.0, 1.0, 1.0);
    osg::notify(osg::WARN) << "Raycaster::createRingTexture3D(): image \"" << image.getFileName()
                           << "\" has the voxel spacing (" << shown.x() << ", " << shown.y() << ", "
                           << shown.z() << "), not the (" << first.x() << ", " << first.y() << ", "
                           << first.z() << ") of the first step; the series keeps the first's." << std::endl;
}

osg::Geometry* Raycaster::createBoundingCube()
{
    const osg::Vec3f e = _extents != nullptr ? *_extents : osg::Vec3f(1.f, 1.f, 1.f);

    osg::Geometry* cube = new osg::Geometry;
    _boundingCube = cube;
    cube->setName("BoundingCube");

    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> texCoords = new osg::Vec3Array;
    for (int i = 0; i < 8; ++i) {
        // Corner i: bit pattern of the table (0, x, xy, y) for z = 0, then the same for z = 1.
        const int k = i % 4;
        const float x = (k == 1 || k == 2) ? 1.f : 0.f;
        const float y = (k >= 2) ? 1.f : 0.f;
        const float z = i >= 4 ? 1.f : 0.f;
        vertices->push_back(osg::Vec3f(x * e.x(), y * e.y(), z * e.z()));
        texCoords->push_back(osg::Vec3f(x, y, z));
    }
    cube->setVertexArray(vertices.get());
    cube->setTexCoordArray(0, texCoords.get(), osg::Array::BIND_PER_VERTEX);

    osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
    colors->push_back(osg::Vec4f(1.f, 1.f, 1.f, 1.f));
    cube->setColorArray(colors.get(), osg::Array::BIND_OVERALL);

    // Each face wound so that its normal points into the cube: seen from outside, the far faces
    // are the front-facing ones, which the shader casts from.
    static const unsigned short kIndices[24] = {0, 1, 2, 3, 3, 2, 6, 7, 0, 3, 7, 4,
                                                5, 6, 2, 1, 1, 0, 4, 5, 7, 6, 5, 4};
    cube->addPrimitiveSet(new osg::DrawElementsUShort(GL_QUADS, 24, kIndices));
    return cube;
}

osg::Texture3D* Raycaster::loadVolumeTexture(const std::string& path)
{
    osg::ref_ptr<const osgDB::Options> options = osgDB::Registry::instance()->getOptions();
    // A brick store opens at the finest level within the largest side the configuration allows.
    if (osgDB::getLowerCaseFileExtension(path) == "bricks" && _config != nullptr &&
        _config->hasKey(kBricksMaxSideKey)) {
        osg::ref_ptr<osgDB::Options> own = options.valid() ? options->cloneOptions() : new osgDB::Options;
        const unsigned int side = _config->getOptionalUInt(kBricksMaxSideKey, 0);
        if (side > 0) own->setOptionString(own->getOptionString() + " bricksMaxSide=" + std::to_string(side));
        options = own;
    }
    _volumeOptions = options;
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path, options.get());
    if (!image) return nullptr;

    osg::notify(osg::NOTICE) << "image width  = " << image->s() << std::endl;
    osg::notify(osg::NOTICE) << "image height = " << image->t() << std::endl;
    osg::notify(osg::NOTICE) << "image depth  = " << image->r() << std::endl;

    if (image->s() > 0 && image->t() > 0 && image->r() > 0) {
        setExtents(osg::Vec3f(static_cast<float>(image->s()), static_cast<float>(image->t()),
                              static_cast<float>(image->r())),
                   image.get());
    }

    GLenum format = image->getPixelFormat();
    int components = 0;
    switch (format) {
    case GL_ALPHA:
    case GL_LUMINANCE: components = 1; break;
    case GL_LUMINANCE_ALPHA: components = 2; break;
    case GL_RGB: components = 3; break;
    case GL_RGBA: components = 4; break;
    default:
        // Named by the configured path: images read by the library's own readers carry no name.
        osg::notify(osg::NOTICE) << "Image " << path << " has unsuitable pixel format " << std::hex
                                 << std::nouppercase << format << std::dec << std::endl;
        break;
    }
    switch (components) {
    case 1:
        osg::notify(osg::NOTICE) << "pixel format = GL_LUMINANCE" << std::endl;
        format = GL_LUMINANCE;
        break;
    case 2:
        osg::notify(osg::NOTICE) << "pixel format = GL_LUMINANCE_ALPHA" << std::endl;
        format = GL_LUMINANCE_ALPHA;
        break;
    case 3:
        osg::notify(osg::NOTICE) << "pixel format = GL_RGB" << std::endl;
        format = GL_RGB;
        break;
    case 4:
        osg::notify(osg::NOTICE) << "pixel format = GL_RGBA" << std::endl;
        format = GL_RGBA;
        break;
    default:
        if (format == 0) return nullptr;
        break;
    }
    image->setPixelFormat(format);

    // A volume larger than the machine's memory cannot become a texture (the driver needs a copy
    // of its own): say so now rather than fail in the draw thread.
    const GLint internalFormat =
        format == GL_LUMINANCE ? GL_INTENSITY32F_ARB : image->getInternalTextureFormat();
    const std::uint64_t needed = VolumeTexture3D::textureBytes(*image, internalFormat);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0 &&
        needed > static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)) {
        osg::notify(osg::WARN) << "Raycaster::loadVolumeTexture(): " << path << ": "
                               << VolumeTexture3D::describe(*image, internalFormat)
                               << ", more than the memory of this machine; the volume is not shown."
                               << std::endl;
        return nullptr;
    }

    osg::Texture3D* texture = new VolumeTexture3D(path);
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    // Volumes come in any size; the library cannot rescale a 3D image to a power of two and
    // would upload nothing.
    texture->setResizeNonPowerOfTwoHint(false);
    if (format == GL_LUMINANCE) {
        // Keep the data's own values (not clamped to 0..1); the shader normalises them.
        texture->setInternalFormatMode(osg::Texture::USE_USER_DEFINED_FORMAT);
        texture->setInternalFormat(GL_INTENSITY32F_ARB);
    }
    texture->setImage(image.get());
    // The texture lets go of the image once drawn; the values stay for the probe, which reads
    // them on the CPU, unless keeping them would cost more than a modest volume: a large one is
    // read again from its file while it is probed, rather than held twice the whole session.
    texture->setUnRefImageDataAfterApply(true);
    _volumeImage = image->getTotalSizeInBytes() <= getKeptValuesLimit() ? image : nullptr;

    const osg::Vec3f e = _extents != nullptr ? *_extents : osg::Vec3f(1.f, 1.f, 1.f);
    _baseStep = finestVoxel(e, osg::Vec3f(float(image->s()), float(image->t()), float(image->r())));
    float lo = 0.f, hi = 1.f;
    if (_dataMin.valid()) _dataMin->get(lo);
    if (_dataMax.valid()) _dataMax->get(hi);
    // Computed and uploaded a slab at a time in the first draw: no CPU copy of it beside the volume.
    osg::ref_ptr<osg::Texture3D> gradient = GradientSubload::createTexture(image.get(), texture, e, hi - lo);
    static const unsigned char kFlat[4] = {128, 128, 128, 0};
    _normalTexture = gradient.valid() ? gradient.get() : createConstantTexture(GL_RGBA, kFlat);
    _volumeDims = osg::Vec3f(static_cast<float>(image->s()), static_cast<float>(image->t()),
                             static_cast<float>(image->r()));
    if (CoarseVolume::worthwhile(image->s(), image->t(), image->r())) createCoarseVolume(*image, hi - lo);
    _brickMap = std::make_unique<BrickMap>();
    static const unsigned char kShown = 255;
    if (_brickMap->build(*image)) {
        _brickTexture = createDataTexture(_brickMap->image(), osg::Texture::NEAREST);
        // The marks change with the table; they stay for it.
        _brickTexture->setUnRefImageDataAfterApply(false);
    } else {
        _brickMap.reset();
        _brickTexture = createConstantTexture(GL_LUMINANCE, &kShown);
    }
    return texture;
}

void Raycaster::resetTransferFunction()
{
    // Never smaller than the image claims (512 texels), so the texture never reads past it.
    const std::size_t bytes = static_cast<std::size_t>(std::max(_tfByteSize, _tfWidth * 4));
    _defaultTable.resize(bytes);
    for (std::size_t i = 0; i + 3 < bytes; i += 4) {
        std::copy(kDefaultTexel, kDefaultTexel + 4, _defaultTable.begin() + static_cast<long>(i));
    }
    if (!_tfImage) {
        _tfImage = new osg::Image;
        _tfImage->allocateImage(_tfWidth, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 1);
    }
    setTransferFunction(_defaultTable.data());
}

void Raycaster::setTransferFunction(unsigned char* rgba)
{
    if (!_tfImage || rgba == nullptr) return;
    _tfImage->setImage(_tfWidth, 1, 1, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, rgba, osg::Image::NO_DELETE, 1);
    _tfImage->dirty();
    updateDerivedTables();
}

void Raycaster::setLighting(bool on)
{
    if (on == _lighting) return;
    _lighting = on;
    ++_changeCount;
    selectProgram();
}

void Raycaster::selectProgram()
{
    // Opaque entries are surfaces, which the march finds sample by sample.
    const bool segments = !_lighting && !_opaqueTable && _segmentTableImage.valid();
    osg::Program* lit =
        _quickProgram.valid() && _stepScale >= kQuickStepScale ? _quickProgram.get() : _shadedProgram.get();
    osg::Program* program = _lighting ? lit : (segments ? _segmentProgram.get() : _unshadedProgram.get());
    if (program == nullptr) return;
    if (_clip.isActive()) {
        const auto clipped = _clippedPrograms.find(program);
        if (clipped != _clippedPrograms.end()) program = clipped->second.get();
    }
    if (segments && _segmentTableStale && _tfImage.valid() && _tfImage->data() != nullptr) {
        const double length =
            static_cast<double>(_baseStep * _stepScale * static_cast<float>(kSegmentSteps) / kReferenceStep);
        SegmentTable::build(_tfImage->data(), _tfWidth, length,
                            reinterpret_cast<float*>(_segmentTableImage->data()));
        _segmentTableImage->dirty();
        _segmentTableStale = false;
    }
    if (program == _program.get()) return;
    _program = program;
    if (_stateSet.valid()) _stateSet->setAttribute(program);
}

void Raycaster::setStepScale(float scale)
{
    if (!(scale >= 1.f) || !std::isfinite(scale) || scale == _stepScale) return;
    _stepScale = scale;
    applyStepScale();
    updateDerivedTables();
}

void Raycaster::applyStepScale()
{
    const bool coarse = _coarseVolumeTexture.valid() && _stepScale >= kQuickStepScale;
    if (coarse != _drawsCoarse && _stateSet.valid()) {
        _stateSet->setTextureAttributeAndModes(Shader::kVolumeUnit,
                                               coarse ? _coarseVolumeTexture.get() : _volumeTexture.get(),
                                               osg::StateAttribute::ON);
        _stateSet->setTextureAttributeAndModes(Shader::kNormalUnit,
                                               coarse ? _coarseNormalTexture.get() : _normalTexture.get(),
                                               osg::StateAttribute::ON);
    }
    _drawsCoarse = coarse;
    // The shaders step by the drawn volume's voxel: the coarse one's is larger.
    if (_stepScaleUniform.valid())
        _stepScaleUniform->set(coarse ? _stepScale * _coarseStepRatio : _stepScale);
}

void Raycaster::createCoarseVolume(const osg::Image& volume, float range)
{
    osg::ref_ptr<osg::Image> coarse = CoarseVolume::halve(volume);
    if (!coarse.valid() || _extents == nullptr) return;
    const osg::Vec3f e = *_extents;
    const osg::Vec3f voxel(e.x() / float(coarse->s()), e.y() / float(coarse->t()),
                           e.z() / float(coarse->r()));
    const GradientVolume gradient(*coarse, voxel, range);
    if (!gradient.isValid()) return;
    osg::ref_ptr<osg::Image> normals = new osg::Image;
    normals->allocateImage(coarse->s(), coarse->t(), coarse->r(), GL_RGBA, GL_UNSIGNED_BYTE);
    if (normals->data() == nullptr) return;
    gradient.computeSlices(0, coarse->r(), normals->data());
    _coarseNormalTexture = createDataTexture(normals.get(), osg::Texture::LINEAR);
    _coarseVolumeTexture = createDataTexture(coarse.get(), osg::Texture::LINEAR);
    // Values as they are, not clamped to 0..1, as in the full volume's texture.
    _coarseVolumeTexture->setInternalFormatMode(osg::Texture::USE_USER_DEFINED_FORMAT);
    _coarseVolumeTexture->setInternalFormat(GL_INTENSITY32F_ARB);
    _coarseStepRatio = _baseStep / std::min({voxel.x(), voxel.y(), voxel.z()});
}

void Raycaster::createStepTable(osg::StateSet* stateSet, unsigned int unit, unsigned int segmentUnit)
{
    _stepTableImage = new osg::Image;
    _stepTableImage->allocateImage(_tfWidth, 1, 1, GL_RGBA, GL_FLOAT);
    _stepTableTexture = new osg::Texture1D;
    _stepTableTexture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    _stepTableTexture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    _stepTableTexture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    // Half floats: corrected opacities are not re-quantised to 8 bits.
    _stepTableTexture->setInternalFormatMode(osg::Texture::USE_USER_DEFINED_FORMAT);
    _stepTableTexture->setInternalFormat(GL_RGBA16F_ARB);
    _stepTableTexture->setImage(_stepTableImage.get());
    stateSet->setTextureAttributeAndModes(unit, _stepTableTexture.get(), osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("TFStepTexture", static_cast<int>(unit)), osg::StateAttribute::ON);
    _stepScaleUniform = new osg::Uniform("stepScale", _stepScale);
    stateSet->addUniform(_stepScaleUniform.get(), osg::StateAttribute::ON);

    _segmentTableImage = new osg::Image;
    _segmentTableImage->allocateImage(_tfWidth, _tfWidth, 1, GL_RGBA, GL_FLOAT);
    std::fill_n(reinterpret_cast<float*>(_segmentTableImage->data()), 4 * _tfWidth * _tfWidth, 0.f);
    _segmentTableTexture = new osg::Texture2D;
    _segmentTableTexture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    _segmentTableTexture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    _segmentTableTexture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    _segmentTableTexture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    _segmentTableTexture->setResizeNonPowerOfTwoHint(false);
    _segmentTableTexture->setInternalFormatMode(osg::Texture::USE_USER_DEFINED_FORMAT);
    _segmentTableTexture->setInternalFormat(GL_RGBA16F_ARB);
    _segmentTableTexture->setImage(_segmentTableImage.get());
    stateSet->setTextureAttributeAndModes(segmentUnit, _segmentTableTexture.get(), osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("TFSegmentTexture", static_cast<int>(segmentUnit)),
                         osg::StateAttribute::ON);
    updateDerivedTables();
}

void Raycaster::updateDerivedTables()
{
    ++_changeCount;
    if (!_tfImage || _tfImage->data() == nullptr) return;
    const unsigned char* rgba = _tfImage->data();
    if (_stepTableImage.valid()) {
        const double exponent = static_cast<double>(_baseStep * _stepScale / kReferenceStep);
        float* out = reinterpret_cast<float*>(_stepTableImage->data());
        for (int i = 0; i < _tfWidth; ++i) {
            const float a = rgba[4 * i + 3] / 255.f;
            for (int c = 0; c < 3; ++c)
                out[4 * i + c] = rgba[4 * i + c] / 255.f;
            out[4 * i + 3] = a >= Shader::kOpaqueAlpha
                                 ? Shader::kOpaqueMark
                                 : static_cast<float>(1.0 - std::pow(1.0 - double(a), exponent));
        }
        _stepTableImage->dirty();
    }
    _opaqueTable = SegmentTable::hasOpaqueEntry(rgba, _tfWidth, Shader::kOpaqueAlpha);
    _segmentTableStale = true;
    selectProgram();
    if (_brickMap) {
        float lo = 0.f, hi = 1.f;
        if (_dataMin.valid()) _dataMin->get(lo);
        if (_dataMax.valid()) _dataMax->get(hi);
        _brickMap->mark(rgba, lo, hi, _isoValue);
    }
}

void Raycaster::addDataMapping(osg::StateSet* stateSet)
{
    // value -> (normalised value * 511 + 0.5) / 512, the entry's texture coordinate.
    float lo = 0.f, hi = 1.f;
    if (_dataMin.valid()) _dataMin->get(lo);
    if (_dataMax.valid()) _dataMax->get(hi);
    float range = hi - lo;
    if (std::abs(range) < 1e-30f) range = 1e-30f;
    const float entries = static_cast<float>(_tfWidth);
    const float scale = (entries - 1.f) / (entries * range);
    stateSet->addUniform(new osg::Uniform("dataScale", scale), osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("dataBias", 0.5f / entries - lo * scale), osg::StateAttribute::ON);
}

void Raycaster::setTransferFunctionSize(int bytes)
{
    if (bytes == _tfByteSize) return;
    if (bytes < _tfWidth * 4 || bytes % 4 != 0) {
        // The image always shows 512 RGBA texels; a smaller table would be read past its end.
        osg::notify(osg::WARN) << "Raycaster::setTransferFunctionSize(): " << bytes << " bytes cannot hold "
                               << _tfWidth << " RGBA texels; keeping " << _tfByteSize << "." << std::endl;
        return;
    }
    _tfByteSize = bytes;
    _tfTexture = createTransferFunctionTexture();
}

osg::Texture1D* Raycaster::createTransferFunctionTexture()
{
    resetTransferFunction();
    osg::Texture1D* texture = new osg::Texture1D;
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    texture->setInternalFormatMode(osg::Texture::USE_IMAGE_DATA_FORMAT);
    texture->setImage(_tfImage.get());
    return texture;
}

bool Raycaster::attachProgram(osg::StateSet* stateSet, const std::string& vertexFile,
                              const std::string& fragmentFile)
{
    osg::ref_ptr<osg::Program> program = new osg::Program;
    stateSet->setAttribute(program.get());

    osg::ref_ptr<osg::Shader> unshadedFragment;
    osg::ref_ptr<osg::Shader> segmentFragment;
    osg::ref_ptr<osg::Shader> quickFragment;
    const struct
    {
        const std::string& file;
        osg::Shader::Type type;
        const char* failure;
    } stages[2] = {{vertexFile, osg::Shader::VERTEX, "Failed to load vertex shader:"},
                   {fragmentFile, osg::Shader::FRAGMENT, "Failed to load fragment shader:"}};
    for (const auto& stage : stages) {
        const std::string lookedUp = _basePath + stage.file;
        std::string found = osgDB::findDataFile(lookedUp, osgDB::CASE_SENSITIVE);
        // Shown at the viewer's level, before the scene's failure: which file, and why.
        auto refuse = [&](const std::string& path, const std::string& why) {
            osg::notify(osg::WARN) << "Raycaster::attachProgram(): cannot load the "
                                   << (stage.type == osg::Shader::VERTEX ? "vertex" : "fragment")
                                   << " shader " << path << ": " << why << std::endl;
            osg::notify(osg::NOTICE) << stage.failure << std::endl << lookedUp << std::endl;
            stateSet->removeAttribute(program.get());
            return false;
        };
        // Only a regular file is read: a FIFO would block the viewer until written to.
        struct stat info;
        if (found.empty()) {
            // There but out of reach (a folder that cannot be searched, a loop of links), or absent.
            const bool outOfReach =
                ::stat(lookedUp.c_str(), &info) != 0 && errno != ENOENT && errno != ENOTDIR;
            return refuse(lookedUp, outOfReach ? std::error_code(errno, std::generic_category()).message()
                                               : std::string("no such file"));
        }
        if (::stat(found.c_str(), &info) != 0)
            return refuse(found, std::error_code(errno, std::generic_category()).message());
        if (S_ISDIR(info.st_mode)) return refuse(found, "is a directory, not a shader file");
        if (!S_ISREG(info.st_mode)) return refuse(found, "not a regular file");
        osg::ref_ptr<osg::Shader> shader = osg::Shader::readShaderFile(stage.type, found);
        if (!shader.valid()) {
            // Found but not readable: a program without this stage would draw nothing.
            const int fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            return refuse(found, fd < 0 ? std::error_code(errno, std::generic_category()).message()
                                        : std::string("cannot be read"));
        }
        // The library names a shader that fails to compile by its name: make it the file.
        shader->setName(found);
        program->addShader(shader.get());
        if (stage.type == osg::Shader::FRAGMENT) {
            unshadedFragment =
                new osg::Shader(stage.type, withDefine(shader->getShaderSource(), "#define UNSHADED 1"));
            unshadedFragment->setName(found);
            segmentFragment = new osg::Shader(
                stage.type, withDefine(shader->getShaderSource(), "#define UNSHADED 1\n#define SEGMENTS " +
                                                                      std::to_string(kSegmentSteps)));
            segmentFragment->setName(found);
            quickFragment =
                new osg::Shader(stage.type, withDefine(shader->getShaderSource(), "#define QUICK 1"));
            quickFragment->setName(found);
        }
    }
    // The unlit variants differ by definitions; shaders that do not know them stay lit.
    _shadedProgram = program;
    _program = program;
    _unshadedProgram = new osg::Program;
    _segmentProgram = new osg::Program;
    _quickProgram = _singleVolume ? nullptr : new osg::Program;
    for (unsigned int i = 0; i < program->getNumShaders(); ++i) {
        osg::Shader* shader = program->getShader(i);
        const bool fragment = shader->getType() == osg::Shader::FRAGMENT;
        _unshadedProgram->addShader(fragment ? unshadedFragment.get() : shader);
        _segmentProgram->addShader(fragment ? segmentFragment.get() : shader);
        if (_quickProgram.valid()) _quickProgram->addShader(fragment ? quickFragment.get() : shader);
    }
    addClip(stateSet);
    selectProgram();
    return true;
}

void Raycaster::addClip(osg::StateSet* stateSet)
{
    _clippedPrograms.clear();
    // A tree written before clipping has shaders without it: drawn whole (canClip), and said so
    // when a clip is asked for, rather than a clip that silently cuts nothing.
    bool known = _shadedProgram.valid();
    for (unsigned int i = 0; known && i < _shadedProgram->getNumShaders(); ++i) {
        const osg::Shader* shader = _shadedProgram->getShader(i);
        known = shader->getType() != osg::Shader::FRAGMENT ||
                shader->getShaderSource().find(Shader::kClipBoxMinName) != std::string::npos;
    }
    for (osg::Program* program :
         {_shadedProgram.get(), _unshadedProgram.get(), _segmentProgram.get(), _quickProgram.get()}) {
        if (program == nullptr || !known) continue;
        osg::ref_ptr<osg::Program> clipped = new osg::Program;
        for (unsigned int i = 0; i < program->getNumShaders(); ++i) {
            osg::Shader* shader = program->getShader(i);
            if (shader->getType() != osg::Shader::FRAGMENT) {
                clipped->addShader(shader);
                continue;
            }
            osg::ref_ptr<osg::Shader> fragment =
                new osg::Shader(shader->getType(), withDefine(shader->getShaderSource(), "#define CLIP 1"));
            fragment->setName(shader->getName());
            clipped->addShader(fragment.get());
        }
        _clippedPrograms[program] = clipped;
    }
    _clipBoxMin = new osg::Uniform(Shader::kClipBoxMinName, _clip.getBoxMin());
    _clipBoxMax = new osg::Uniform(Shader::kClipBoxMaxName, _clip.getBoxMax());
    _clipPlane = new osg::Uniform(Shader::kClipPlaneName, _clip.getPlaneUniform());
    stateSet->addUniform(_clipBoxMin.get(), osg::StateAttribute::ON);
    stateSet->addUniform(_clipBoxMax.get(), osg::StateAttribute::ON);
    stateSet->addUniform(_clipPlane.get(), osg::StateAttribute::ON);
}

void Raycaster::setClip(const ClipRegion& clip)
{
    if (clip == _clip) return;
    if (clip.isActive() && !canClip() && !_clipRefused) {
        _clipRefused = true;
        osg::notify(osg::WARN) << "Raycaster: this data tree's shaders were written before clipping; the "
                                  "volume is drawn whole (convert the data again to cut into it)"
                               << std::endl;
    }
    _clip = clip;
    ++_changeCount;
    if (_clipBoxMin.valid()) _clipBoxMin->set(_clip.getBoxMin());
    if (_clipBoxMax.valid()) _clipBoxMax->set(_clip.getBoxMax());
    if (_clipPlane.valid()) _clipPlane->set(_clip.getPlaneUniform());
    selectProgram();
}

bool Raycaster::drawsClipped() const
{
    return std::any_of(_clippedPrograms.begin(), _clippedPrograms.end(),
                       [this](const auto& entry) { return entry.second == _program; });
}

bool Raycaster::drawsSegments() const
{
    if (!_program.valid() || !_segmentProgram.valid()) return false;
    if (_program == _segmentProgram) return true;
    const auto clipped = _clippedPrograms.find(_segmentProgram.get());
    return clipped != _clippedPrograms.end() && clipped->second == _program;
}

osg::Matrixf Raycaster::world2Tex() const
{
    osg::Matrixd world2Tex; // identity
    world2Tex(0, 0) = 1.0 / static_cast<double>(_extents->x());
    world2Tex(1, 1) = 1.0 / static_cast<double>(_extents->y());
    world2Tex(2, 2) = 1.0 / static_cast<double>(_extents->z());
    return osg::Matrixf(world2Tex);
}

bool Raycaster::setupStaticProgram(osg::StateSet* stateSet)
{
    stateSet->setMode(GL_ALPHA_TEST, osg::StateAttribute::ON);
    if (!_volumeTexture) return false;

    stateSet->setTextureAttributeAndModes(Shader::kVolumeUnit, _volumeTexture.get(), osg::StateAttribute::ON);
    stateSet->setTextureAttributeAndModes(Shader::kTfUnit, _tfTexture.get(), osg::StateAttribute::ON);

    if (!attachProgram(stateSet, "shader/raycaster.vsh", "shader/raycaster.fsh")) return false;

    createStepTable(stateSet, Shader::kStepTableUnit, Shader::kSegmentTableUnit);
    addDataMapping(stateSet);
    stateSet->setTextureAttributeAndModes(Shader::kNormalUnit, _normalTexture.get(), osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("NormalTexture", static_cast<int>(Shader::kNormalUnit)),
                         osg::StateAttribute::ON);
    stateSet->setTextureAttributeAndModes(Shader::kBrickUnit, _brickTexture.get(), osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("BrickTexture", static_cast<int>(Shader::kBrickUnit)),
                         osg::StateAttribute::ON);
    // The bricks cover the full volume in 8^3 blocks (the last ones partly); the one texel of a
    // volume without a brick map covers anything.
    osg::Vec3f brickScale(1.f, 1.f, 1.f);
    if (_brickMap && _brickMap->image() != nullptr) {
        const osg::Image& bricks = *_brickMap->image();
        const auto side = static_cast<float>(BrickMap::kBrick);
        brickScale = osg::Vec3f(_volumeDims.x() / (float(bricks.s()) * side),
                                _volumeDims.y() / (float(bricks.t()) * side),
                                _volumeDims.z() / (float(bricks.r()) * side));
    }
    stateSet->addUniform(new osg::Uniform("brickScale", brickScale), osg::StateAttribute::ON);
    stateSet->addUniform(
        new osg::Uniform("brickStep", 0.5f * static_cast<float>(BrickMap::kBrick) * _baseStep),
        osg::StateAttribute::ON);

    stateSet->addUniform(new osg::Uniform("VolumeTexture", static_cast<int>(Shader::kVolumeUnit)),
                         osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("TFTexture", static_cast<int>(Shader::kTfUnit)),
                         osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("isoValue", _isoValue), osg::StateAttribute::ON);
    _world2Tex = new osg::Uniform("World2Tex", world2Tex());
    stateSet->addUniform(_world2Tex.get(), osg::StateAttribute::ON);
    if (_dataMin.valid()) stateSet->addUniform(_dataMin.get(), osg::StateAttribute::ON);
    if (_dataMax.valid()) stateSet->addUniform(_dataMax.get(), osg::StateAttribute::ON);
    return true;
}

bool Raycaster::createRingTexture3D(const std::string& dir, osg::ref_ptr<RingTexture3DCallback>& callback)
{
    callback = new RingTexture3DCallback;
    if (!callback.valid()) {
        osg::notify(osg::FATAL) << "Raycaster::createRingTexture3D(): Cannot create RingTexture3D."
                                << std::endl;
        return false;
    }

    std::string baseName;
    std::string token;
    unsigned int count = 0;
    unsigned int ringSize = 0;
    float preLoadTime = 0.f;
    osg::Vec3f dim(0.f, 0.f, 0.f);
    if (!_config->requireString(kCreateRing, "FLOWFIELD_DATA_FILE_BASE_NAME", baseName) ||
        !_config->requireUInt(kCreateRing, "FLOWFIELD_DATA_NUM_FILES", count) ||
        !_config->requireVec3(kCreateRing, "FLOWFIELD_DATA_DIM", dim) ||
        !_config->requireUInt(kCreateRing, "FLOWFIELD_RING_SIZE", ringSize) ||
        !_config->requireFloat(kCreateRing, "FLOWFIELD_PRELOADTIME", preLoadTime) ||
        !_config->requireString(kCreateRing, "FLOWFIELD_DATA_FILE_TOKEN", token)) {
        return false;
    }
    // The extents divide by the largest size; a size that is not positive, or not finite, has
    // no shape.
    if (!(dim.x() > 0.f && dim.y() > 0.f && dim.z() > 0.f && std::isfinite(dim.x()) &&
          std::isfinite(dim.y()) && std::isfinite(dim.z()))) {
        osg::notify(osg::FATAL) << "Raycaster::createRingTexture3D(): Param \"FLOWFIELD_DATA_DIM\" ("
                                << dim.x() << ", " << dim.y() << ", " << dim.z()
                                << ") must be positive and finite in every dimension." << std::endl;
        return false;
    }
    // Every step's file name is kept; an absurd count would exhaust the memory.
    if (count > kMaxSteps) {
        osg::notify(osg::FATAL) << "Raycaster::createRingTexture3D(): Param \"FLOWFIELD_DATA_NUM_FILES\" ("
                                << count << ") is more than the " << kMaxSteps << " steps a series may have."
                                << std::endl;
        return false;
    }
    // The ring reads this far ahead of the clock; a time that is not a number reaches nothing.
    if (!std::isfinite(preLoadTime) || preLoadTime < 0.f) {
        osg::notify(osg::FATAL) << "Raycaster::createRingTexture3D(): Param \"FLOWFIELD_PRELOADTIME\" ("
                                << preLoadTime << ") must be a finite number of seconds, 0 or more."
                                << std::endl;
        return false;
    }
    // The animation mixes the current and the next step: it needs a slot for each.
    if (ringSize < 2) {
        osg::notify(osg::FATAL) << "Raycaster::createRingTexture3D(): Param \"FLOWFIELD_RING_SIZE\" ("
                                << ringSize
                                << ") must be 2 or more: one slot for the current step and one for the next."
                                << std::endl;
        return false;
    }
    // How long a step's file may take before it is given up; the clock waits for it until then.
    const float loadTimeout = _config->getOptionalFloat("FLOWFIELD_LOAD_TIMEOUT", 10.f);
    if (!std::isfinite(loadTimeout) || loadTimeout <= 0.f) {
        osg::notify(osg::FATAL) << "Raycaster::createRingTexture3D(): Param \"FLOWFIELD_LOAD_TIMEOUT\" ("
                                << loadTimeout << ") must be a positive, finite number of seconds."
                                << std::endl;
        return false;
    }
    if (ringSize > count) {
        // The initialisation below fails for this; say which keys disagree.
        osg::notify(osg::WARN) << "Raycaster::createRingTexture3D(): Param \"FLOWFIELD_RING_SIZE\" ("
                               << ringSize << ") is more than the \"FLOWFIELD_DATA_NUM_FILES\" (" << count
                               << ") steps of the series." << std::endl;
    }

    callback->addFiles(dir + baseName, token, count);
    callback->_ringSize = ringSize;
    callback->_preLoadTime = static_cast<double>(preLoadTime);
    callback->_fileWaitLimit = static_cast<double>(loadTimeout);
    // The cube's size in voxels comes from the configuration; say so when the files disagree
    // with it, once the first of them has been read (by the pager: the scene is set up without a
    // read). Its spacing comes from that file, as a single volume's from its own.
    const osg::observer_ptr<Raycaster> self(this);
    callback->setFirstImageCheck([dim, self](const osg::Image& first) {
        if (first.s() != static_cast<int>(dim.x()) || first.t() != static_cast<int>(dim.y()) ||
            first.r() != static_cast<int>(dim.z())) {
            osg::notify(osg::WARN) << "Raycaster::createRingTexture3D(): Param \"FLOWFIELD_DATA_DIM\" ("
                                   << dim.x() << ", " << dim.y() << ", " << dim.z()
                                   << ") differs from the size of the first file (" << first.s() << ", "
                                   << first.t() << ", " << first.r() << ")." << std::endl;
        }
        osg::ref_ptr<Raycaster> raycaster;
        if (self.lock(raycaster)) raycaster->fitSeriesBox(first);
    });
    callback->setImageCheck([self](const osg::Image& image) {
        osg::ref_ptr<Raycaster> raycaster;
        if (self.lock(raycaster)) raycaster->checkStepSpacing(image);
    });
    if (!callback->layOut()) {
        osg::notify(osg::FATAL)
            << "Raycaster::createRingTexture3D(): Cannot initialize RingTexture3DCallback." << std::endl;
        return false;
    }

    _volumeDims = dim;
    setExtents(dim, nullptr);
    return true;
}

bool Raycaster::setupAnimationProgram(osg::StateSet* stateSet)
{
    if (!_ringCallback.valid() || _ringCallback->_ringSize < 2) return false;
    if (_extents == nullptr) return false;

    stateSet->setMode(GL_ALPHA_TEST, osg::StateAttribute::ON);
    const unsigned int currentUnit = RingTexture3DCallback::textureUnit(0);
    const unsigned int nextUnit = RingTexture3DCallback::textureUnit(1);
    stateSet->setTextureAttributeAndModes(currentUnit, _ringCallback->getTexture(0).get(),
                                          osg::StateAttribute::ON);
    stateSet->setTextureAttributeAndModes(nextUnit, _ringCallback->getTexture(1).get(),
                                          osg::StateAttribute::ON);
    stateSet->setTextureAttributeAndModes(Shader::kSeriesTfUnit, _tfTexture.get(), osg::StateAttribute::ON);

    if (!attachProgram(stateSet, "shader/raycasterAnimation.vsh", "shader/raycasterAnimation.fsh")) {
        return false;
    }

    // The first unit after the ring's (which skips the table's).
    const osg::Vec3f e = *_extents;
    _baseStep = finestVoxel(e, _volumeDims);
    const unsigned int stepTableUnit = RingTexture3DCallback::textureUnit(_ringCallback->_ringSize);
    createStepTable(stateSet, stepTableUnit, stepTableUnit + 1);
    addDataMapping(stateSet);

    stateSet->addUniform(new osg::Uniform("VolumeTexture1", static_cast<int>(currentUnit)),
                         osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("VolumeTexture2", static_cast<int>(nextUnit)),
                         osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("TFTexture", static_cast<int>(Shader::kSeriesTfUnit)),
                         osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("isoValue", _isoValue), osg::StateAttribute::ON);
    _world2Tex = new osg::Uniform("World2Tex", world2Tex());
    stateSet->addUniform(_world2Tex.get(), osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("timeBetweenSteps", 0.f), osg::StateAttribute::ON);
    if (_dataMin.valid()) stateSet->addUniform(_dataMin.get(), osg::StateAttribute::ON);
    if (_dataMax.valid()) stateSet->addUniform(_dataMax.get(), osg::StateAttribute::ON);
    return true;
}

} // namespace RayCaster
