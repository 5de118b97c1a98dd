// The gradient texture is uploaded a slab of slices at a time, computed from the volume or read
// back from the volume's texture: what reaches the GPU is the gradient computed in one piece,
// across every slab boundary, and the volume is let go after.

#include "raycast/GradientSubload.h"
#include "TestTree.h"
#include "offscreen/OffscreenRenderer.h"
#include "raycast/GradientVolume.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture3D>
#include <osg/observer_ptr>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace {

// A slice is more than a page, so the slices the upload hands back are freed for real.
const int kS = 40, kT = 30, kR = 23;

// A smooth field with a masked (NaN) corner and a flat top, so every kind of texel occurs.
float field(int x, int y, int z)
{
    if (x < 4 && y < 3 && z > 17) return std::numeric_limits<float>::quiet_NaN();
    if (z > 20) return 0.5f;
    return std::sin(0.3f * float(x)) + 0.05f * float(y * y) - 0.02f * float(z * z * z) / float(kR);
}

// The texels of a texture that the renderer's context holds.
std::vector<unsigned char> readBack(OffscreenRenderer& renderer, const osg::Texture3D& texture)
{
    osg::GraphicsContext* gc = renderer.viewer()->getCamera()->getGraphicsContext();
    std::vector<unsigned char> texels(std::size_t(kS) * kT * kR * 4, 0);
    if (gc == nullptr || !gc->makeCurrent()) return {};
    const unsigned int context = gc->getState()->getContextID();
    osg::Texture::TextureObject* object = texture.getTextureObject(context);
    if (object != nullptr) {
        glBindTexture(GL_TEXTURE_3D, object->id());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_3D, 0);
    }
    gc->releaseContext();
    if (object == nullptr) return {};
    return texels;
}

#ifndef GL_INTENSITY32F_ARB
#define GL_INTENSITY32F_ARB 0x8817
#endif

// Slices a slab; whether the volume's own float texture is drawn first (as in the ray caster).
class GradientSubloadTest : public ::testing::TestWithParam<std::tuple<int, bool>>
{
};

TEST_P(GradientSubloadTest, UploadsTheWholeGradientAndLetsTheVolumeGo)
{
    OffscreenRenderer renderer(32, 32);
    if (!renderer.isValid()) GTEST_SKIP() << "no OpenGL pbuffer (run under an X server)";
    const osg::Vec3f extents(1.f, float(kT) / float(kS), float(kR) / float(kS));
    const float range = 2.f;

    osg::ref_ptr<osg::Image> volume = velktest::makeFloatVolume(kS, kT, kR, field);
    std::vector<unsigned char> expected(std::size_t(kS) * kT * kR * 4);
    const osg::Vec3f voxel(extents.x() / float(kS), extents.y() / float(kT), extents.z() / float(kR));
    RayCaster::GradientVolume(*volume, voxel, range).computeSlices(0, kR, expected.data());

    const auto [slab, withVolumeTexture] = GetParam();
    osg::ref_ptr<osg::Texture3D> volumeTexture;
    if (withVolumeTexture) {
        volumeTexture = new osg::Texture3D(volume.get());
        volumeTexture->setResizeNonPowerOfTwoHint(false);
        volumeTexture->setInternalFormatMode(osg::Texture::USE_USER_DEFINED_FORMAT);
        volumeTexture->setInternalFormat(GL_INTENSITY32F_ARB);
        volumeTexture->setUnRefImageDataAfterApply(true);
    }
    osg::ref_ptr<osg::Texture3D> texture =
        RayCaster::GradientSubload::createTexture(volume.get(), volumeTexture.get(), extents, range, slab);
    ASSERT_TRUE(texture.valid());
    auto* subload = static_cast<RayCaster::GradientSubload*>(texture->getSubloadCallback());
    osg::observer_ptr<osg::Image> watched = volume.get();
    volume = nullptr;
    EXPECT_TRUE(subload->holdsVolume()) << "the volume is needed until the first draw";

    // Any drawable with the texture on it loads it.
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(osg::createTexturedQuadGeometry(osg::Vec3(-1.f, -1.f, 0.f), osg::Vec3(2.f, 0.f, 0.f),
                                                       osg::Vec3(0.f, 2.f, 0.f)));
    osg::StateSet* stateSet = geode->getOrCreateStateSet();
    if (volumeTexture.valid())
        stateSet->setTextureAttributeAndModes(0, volumeTexture.get(), osg::StateAttribute::ON);
    stateSet->setTextureAttributeAndModes(1, texture.get(), osg::StateAttribute::ON);
    renderer.setScene(geode.get());
    renderer.lookAtBox(osg::Vec3f(1.f, 1.f, 1.f), osg::Vec3d(0.0, 0.0, 1.0));
    ASSERT_NE(renderer.renderFrame(), nullptr);

    const std::vector<unsigned char> texels = readBack(renderer, *texture);
    ASSERT_EQ(texels.size(), expected.size()) << "no texture object after the draw";
    std::size_t differing = 0, firstBad = expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (texels[i] != expected[i]) {
            ++differing;
            firstBad = std::min(firstBad, i);
        }
    }
    EXPECT_EQ(differing, 0u) << "first at slice " << firstBad / (std::size_t(kS) * kT * 4);
    EXPECT_EQ(subload->readTheTexture(), withVolumeTexture);
    EXPECT_FALSE(subload->holdsVolume());
    EXPECT_FALSE(watched.valid()) << "the volume should be freed once its gradient is uploaded";
}

// One slice a slab, slabs that do not divide the depth, the default, and one slab for all.
INSTANTIATE_TEST_SUITE_P(Slabs, GradientSubloadTest,
                         ::testing::Combine(::testing::Values(1, 5, 16, 64), ::testing::Bool()));

} // namespace
