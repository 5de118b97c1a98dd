// Uploads of ring slot images into their 3D textures, in a real OpenGL context.

#include "PbufferContext.h"
#include "RingHarness.h"

#include "NotifyCapture.h"

#include "streaming/RingTex3DSubloadCallback.h"

#include <osg/GLExtensions>
#include <osg/Texture3D>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using RayCaster::RingTex3DSubloadCallback;
using velktest::NotifyCapture;
using velktest::PbufferContext;
using velktest::RingHarness;

namespace {

// Checks, in a live OpenGL context, that volume images reach 3D textures through a subload
// callback with exactly the expected voxels, and that unusable images are refused with a bounded
// number of warnings. Some tests drive a two-slot ring through a harness, frame by frame; the
// others build a single slot-like texture by hand. Either way the frame or setImage() only hands
// an image over, and applying the texture uploads it, after which level 0 is read back and
// compared. The fixture owns the context and clears stale GL errors before each test, while a log
// capture opened inside the test counts the warnings.
const char* const kFormatWarning =
    "RingTex3DSubloadCallback::subload(): subload image does not have valid format.";

// Voxel values that differ per step and per voxel: step * 1000 + voxel index.
osg::ref_ptr<osg::Image> stepVolume(unsigned int step, int s, int t, int r, GLint internalFormat)
{
    // The largest volume used here has 9 * 8 * 8 = 576 voxels, below the factor of 1000, so values
    // of different steps never overlap: step 2 at 8x8x8 covers 2000 to 2511. These are whole
    // numbers a float holds exactly, which lets the tests compare with ==.
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, r, GL_RED, GL_FLOAT);
    image->setInternalTextureFormat(internalFormat);
    float* data = reinterpret_cast<float*>(image->data());
    for (int i = 0, n = s * t * r; i < n; ++i)
        data[i] = static_cast<float>(step * 1000 + i);
    return image;
}

osg::ref_ptr<osg::Image> byteVolume(int s, int t, int r, unsigned char first)
{
    // Packing 1 leaves no padding between rows, so the buffer can be compared byte for byte with a
    // tight readback. Values wrap modulo 256; with first = 100, voxel (4, 2, 1) of a 5x3x2 volume
    // is 100 + 4 + 14 + 31 = 149.
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, r, GL_RED, GL_UNSIGNED_BYTE, 1);
    image->setInternalTextureFormat(GL_R8);
    for (int z = 0; z < r; ++z)
        for (int y = 0; y < t; ++y)
            for (int x = 0; x < s; ++x)
                *image->data(x, y, z) = static_cast<unsigned char>(first + x + 7 * y + 31 * z);
    return image;
}

// A texture set up like a ring slot, fed by an upload callback holding `image`.
osg::ref_ptr<osg::Texture3D> slotTexture(osg::Image* image)
{
    // Format and size are set explicitly because the image goes to the callback and not to the
    // texture itself; applyAndRead() also sizes its buffer from them. Some callers pass an image
    // from a temporary, so the callback has to keep it alive.
    osg::ref_ptr<osg::Texture3D> texture = new osg::Texture3D;
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    texture->setInternalFormatMode(osg::Texture::USE_USER_DEFINED_FORMAT);
    texture->setInternalFormat(image->getInternalTextureFormat());
    texture->setTextureSize(image->s(), image->t(), image->r());
    texture->setNumMipmapLevels(1);
    texture->setSubloadCallback(new RingTex3DSubloadCallback(image));
    return texture;
}

RingTex3DSubloadCallback* uploadOf(osg::Texture3D* texture)
{
    // Null if the texture has no callback of this type; the tests dereference the result
    // unchecked, so pass only textures fed by one.
    return dynamic_cast<RingTex3DSubloadCallback*>(texture->getSubloadCallback());
}

// Fixture that gives each test its own context and the helpers to upload a texture and read it
// back.
class RingUpload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gl.reset(new PbufferContext);
        // The skip must come before the error loop, since glGetError() means nothing without a
        // current context. An error left over from creating the context would otherwise make the
        // first upload refuse to allocate, as PendingErrorRefusesTheAllocationOnceThenTheSlotFills
        // shows.
        if (!gl->isValid()) GTEST_SKIP() << "no OpenGL pbuffer (run under an X server)";
        while (glGetError() != GL_NO_ERROR) {}
    }

    // Applies the texture (uploading what its callback holds) and reads level 0 back.
    template <typename T>
    std::vector<T> applyAndRead(osg::Texture3D* texture, GLenum type)
    {
        // apply() leaves the texture bound on unit 0, and glGetTexImage() reads whatever is bound
        // on the active unit. T must be the C++ type matching `type`, as the buffer is sized in
        // elements of T.
        gl->state()->setActiveTextureUnit(0);
        texture->apply(*gl->state());
        std::vector<T> texels(static_cast<std::size_t>(texture->getTextureWidth()) *
                              texture->getTextureHeight() * texture->getTextureDepth());
        // With the default pack alignment of 4, rows of 5 bytes would be written 8 bytes apart and
        // run past the 30 bytes reserved for a 5x3x2 volume.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, type, texels.data());
        return texels;
    }

    std::vector<float> readFloats(osg::Texture3D* texture) { return applyAndRead<float>(texture, GL_FLOAT); }

    static std::vector<float> floatsOf(const osg::Image& image)
    {
        // Valid only for single-channel GL_FLOAT images with unpadded rows, such as those from
        // stepVolume().
        const float* p = reinterpret_cast<const float*>(image.data());
        return std::vector<float>(p, p + image.s() * image.t() * image.r());
    }

    GLuint textureId(osg::Texture3D* texture)
    {
        // Returns 0, which is never a valid texture name, as long as the texture has no object in
        // this context.
        osg::Texture::TextureObject* to = texture->getTextureObject(gl->contextID());
        return to != nullptr ? to->id() : 0;
    }

    // Destroyed after the locals of a test body, so textures and harnesses go away while the
    // context still exists.
    std::unique_ptr<PbufferContext> gl;
};

TEST_F(RingUpload, EachStepRefillsItsSlotInPlace)
{
    // Two slots serve four steps, with step n in slot n % 2. Step 1 puts step 2 into slot 0, and
    // step 2 puts step 3 into slot 1.
    RingHarness h(4, [](unsigned int step) { return stepVolume(step, 8, 8, 8, GL_R32F); });
    ASSERT_TRUE(h.setUp(2));
    NotifyCapture log(osg::WARN);

    h.frameAtStep(0);
    osg::Texture3D* slot0 = h.ring->getTexture(0).get();
    osg::Texture3D* slot1 = h.ring->getTexture(1).get();
    EXPECT_EQ(readFloats(slot0), floatsOf(*stepVolume(0, 8, 8, 8, GL_R32F)));
    EXPECT_EQ(readFloats(slot1), floatsOf(*stepVolume(1, 8, 8, 8, GL_R32F)));
    const GLuint id0 = textureId(slot0);
    // Without this check the final comparison of names could pass as 0 == 0.
    ASSERT_NE(id0, 0u);

    for (unsigned int step = 1; step <= 2; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        h.frameAtStep(step);
        // The slot that held the old current step now holds step + 1.
        osg::Texture3D* changed = h.ring->getTexture((step + 1) % 2).get();
        // The frame has only swapped the image in the callback; the upload happens when
        // readFloats() applies the texture on the next line.
        EXPECT_FALSE(uploadOf(changed)->isUploaded());
        EXPECT_EQ(readFloats(changed), floatsOf(*stepVolume(step + 1, 8, 8, 8, GL_R32F)));
        EXPECT_TRUE(uploadOf(changed)->isUploaded());
    }
    // The same storage, refilled: no new texture object.
    EXPECT_EQ(textureId(slot0), id0);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

struct OddFile
{
    // Becomes the suffix of the generated test name, so it must be unique and made of letters,
    // digits and underscores.
    const char* name;
    int s, t, r;
    GLint internalFormat;
};

class RingUploadOddFile : public RingUpload, public ::testing::WithParamInterface<OddFile>
{
};

TEST_P(RingUploadOddFile, IsRefusedOnceAndItsStepLeftOut)
{
    const OddFile odd = GetParam();
    RingHarness h(4, [odd](unsigned int step) {
        return step == 2 ? stepVolume(step, odd.s, odd.t, odd.r, odd.internalFormat)
                         : stepVolume(step, 8, 8, 8, GL_R32F);
    });
    ASSERT_TRUE(h.setUp(2));
    h.frameAtStep(0);
    osg::Texture3D* slot0 = h.ring->getTexture(0).get();
    const std::vector<float> former = readFloats(slot0);

    // At WARN: the pager thread writes to the same notify stream, and its chatter at lower
    // levels could garble the lines of this one.
    NotifyCapture log(osg::WARN);
    h.frameAtStep(1); // slot 0 would be handed step 2
    // Never handed to the texture, which would keep showing step 0 as step 2: the step is
    // given up, and step 1 blends into step 3.
    EXPECT_EQ(readFloats(slot0), floatsOf(*stepVolume(3, 8, 8, 8, GL_R32F)));
    EXPECT_EQ(log.count(kFormatWarning, osg::WARN), 0) << log.dump();
    // The mismatch is the cause, reported alone: the file was not late.
    EXPECT_EQ(log.countContaining("of the series."), 1) << log.dump();
    EXPECT_EQ(log.count("RingTexture3DCallback::operator(): image \"" + h.fileName(2) +
                            "\" did not load in time; its step is skipped.",
                        osg::WARN),
              0)
        << log.dump();
    EXPECT_EQ(h.unitValue(1), floatsOf(*stepVolume(3, 8, 8, 8, GL_R32F)).front());
    h.frameAtStep(1);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1) << log.dump();
    EXPECT_NE(former, readFloats(slot0));
}

INSTANTIATE_TEST_SUITE_P(Files, RingUploadOddFile,
                         ::testing::Values(OddFile{"smaller", 8, 8, 4, GL_R32F},
                                           OddFile{"wider", 9, 8, 8, GL_R32F},
                                           OddFile{"other_format", 8, 8, 8, GL_R16F}),
                         [](const ::testing::TestParamInfo<OddFile>& info) {
                             return std::string(info.param.name);
                         });

// A step stored as 16-bit integers in a series of floats fits the textures (the upload
// converts it) and plays, but the user hears of it, once.
TEST_F(RingUpload, AStepOfAnotherPixelTypeIsReportedOnceAndPlays)
{
    RingHarness h(
        4,
        [](unsigned int step) {
            if (step != 2) return stepVolume(step, 8, 8, 8, GL_R32F);
            osg::ref_ptr<osg::Image> image = new osg::Image;
            image->allocateImage(8, 8, 8, GL_RED, GL_UNSIGNED_SHORT);
            image->setInternalTextureFormat(GL_R32F);
            auto* data = reinterpret_cast<unsigned short*>(image->data());
            for (int i = 0; i < 8 * 8 * 8; ++i)
                data[i] = static_cast<unsigned short>(2000 + i);
            return image;
        },
        true);
    ASSERT_TRUE(h.setUp(2));
    NotifyCapture log(osg::WARN);
    const std::string line = "RingTexture3DCallback::operator(): image \"" + h.fileName(2) +
                             "\" stores pixel format 0x1903 of type 0x1403, not the pixel format 0x1903 of "
                             "type 0x1406 of the series.";
    // Two passes over the series: step 2 comes into a slot twice.
    for (unsigned int step : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("step " + std::to_string(step));
        h.frameAtStep(step);
        if (step % 4 == 2) {
            // Played, as the upload converts it: normalised 16-bit values.
            EXPECT_NEAR(readFloats(h.ring->getTexture(0).get()).front(), 2000.f / 65535.f, 1e-6f);
        }
    }
    EXPECT_EQ(log.count(line, osg::WARN), 1) << log.dump();
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1) << log.dump();
}

TEST_F(RingUpload, HardwareLimit)
{
    GLint maxSize = gl->state()->get<osg::GLExtensions>()->maxTexture3DSize;
    ASSERT_GT(maxSize, 0);
    const char* const refused =
        "RingTex3DSubloadCallback::load(): image size cannot be handled by the hardware.";
    // Tries both sides of the limit. The log is created anew for each width, so the accepted one
    // expects no refusal and the other exactly one.
    for (int width : {maxSize, maxSize + 1}) {
        SCOPED_TRACE("width " + std::to_string(width));
        NotifyCapture log;
        // A height and depth of 1 keep the buffer at `width` bytes even at the limit.
        osg::ref_ptr<osg::Image> image = byteVolume(width, 1, 1, 0);
        osg::ref_ptr<osg::Texture3D> texture = slotTexture(image.get());
        texture->apply(*gl->state());
        const bool accepted = width <= maxSize;
        EXPECT_EQ(uploadOf(texture.get())->isUploaded(), accepted);
        EXPECT_EQ(log.countContaining(refused), accepted ? 0 : 1) << log.dump();
        if (accepted) {
            std::vector<unsigned char> texels = applyAndRead<unsigned char>(texture.get(), GL_UNSIGNED_BYTE);
            EXPECT_EQ(0, std::memcmp(texels.data(), image->data(), texels.size()));
        }
    }
}

TEST_F(RingUpload, AVolumeTooLargeForTheImplementationIsReportedOnceBeforeItsUpload)
{
    // Within the size limit in every dimension, but far more memory than the implementation
    // holds. The image claims that size over a small buffer: the refusal must come before any
    // of its data is read.
    const GLint maxSize = gl->state()->get<osg::GLExtensions>()->maxTexture3DSize;
    const GLint side = std::min(maxSize, 2048);
    // A proxy target allocates nothing; it only answers whether the implementation would take the
    // texture, reporting width 0 if not. At side 2048 that is 2048^3 * 16 bytes, or 128 GiB.
    gl->state()->get<osg::GLExtensions>()->glTexImage3D(GL_PROXY_TEXTURE_3D, 0, GL_RGBA32F, side, side, side,
                                                        0, GL_RGBA, GL_FLOAT, nullptr);
    // Starts at -1 so that a query that writes nothing leads to the skip and is not mistaken for a
    // refusal.
    GLint proxyWidth = -1;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
    // Drops an error the probe may have raised, which would otherwise make the upload fail for a
    // different reason than the one tested.
    glGetError();
    if (proxyWidth != 0)
        GTEST_SKIP() << "this implementation would take a " << side << "^3 RGBA float volume";

    // Must outlive the image, which points into it without owning it (NO_DELETE). It is declared
    // first and therefore destroyed last.
    std::vector<float> small(64, 0.f);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->setImage(side, side, side, GL_RGBA32F, GL_RGBA, GL_FLOAT,
                    reinterpret_cast<unsigned char*>(small.data()), osg::Image::NO_DELETE);
    image->setFileName("huge.osgb");
    osg::ref_ptr<osg::Texture3D> texture = slotTexture(image.get());
    NotifyCapture log(osg::WARN);
    // Applied three times to show that the refusal is remembered: one line is expected, not three.
    for (int i = 0; i < 3; ++i)
        texture->apply(*gl->state());
    EXPECT_FALSE(uploadOf(texture.get())->isUploaded());
    // Fatal on mismatch, because the checks below index the first line.
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_NE(log.lines()[0].text.find("\"huge.osgb\" (" + std::to_string(side) + "x" + std::to_string(side) +
                                       "x" + std::to_string(side)),
              std::string::npos)
        << log.dump();
    EXPECT_NE(log.lines()[0].text.find(" MiB)"), std::string::npos) << log.dump();
}

TEST_F(RingUpload, PendingErrorRefusesTheAllocationOnceThenTheSlotFills)
{
    osg::ref_ptr<osg::Image> image = stepVolume(0, 4, 4, 4, GL_R32F);
    osg::ref_ptr<osg::Texture3D> texture = slotTexture(image.get());
    NotifyCapture log;
    glEnable(0xFFFF); // leaves GL_INVALID_ENUM pending, as faulty earlier drawing would
    texture->apply(*gl->state());
    EXPECT_EQ(log.count(" RingTex3DSubloadCallback::load(): previous opengl error detected.", osg::WARN), 1)
        << log.dump();
    EXPECT_FALSE(uploadOf(texture.get())->isUploaded());

    // The next apply must not leave the slot empty for good.
    EXPECT_EQ(readFloats(texture.get()), floatsOf(*image));
    EXPECT_TRUE(uploadOf(texture.get())->isUploaded());
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1) << log.dump();
}

TEST_F(RingUpload, RefillDiscardsAPendingErrorSilently)
{
    osg::ref_ptr<osg::Texture3D> texture = slotTexture(stepVolume(0, 4, 4, 4, GL_R32F).get());
    // This first apply allocates the storage, so the later one is a refill and takes a different
    // path from the first upload, which refuses on a pending error.
    readFloats(texture.get());
    osg::ref_ptr<osg::Image> next = stepVolume(1, 4, 4, 4, GL_R32F);
    uploadOf(texture.get())->setImage(next.get());
    NotifyCapture log;
    glEnable(0xFFFF);
    EXPECT_EQ(readFloats(texture.get()), floatsOf(*next));
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

TEST_F(RingUpload, RefillOfOddRowsUsesTheImagesAlignment)
{
    // Rows of 5 bytes; another upload has left the unpack alignment at 4 in the meantime.
    osg::ref_ptr<osg::Texture3D> texture = slotTexture(byteVolume(5, 3, 2, 0).get());
    applyAndRead<unsigned char>(texture.get(), GL_UNSIGNED_BYTE);
    osg::ref_ptr<osg::Image> next = byteVolume(5, 3, 2, 100);
    uploadOf(texture.get())->setImage(next.get());
    // If the refill kept this alignment, row 1 would be read from byte 8 instead of byte 5, and
    // voxel (0, 1, 0) would come out as 110 instead of 100 + 7 = 107.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    std::vector<unsigned char> texels = applyAndRead<unsigned char>(texture.get(), GL_UNSIGNED_BYTE);
    EXPECT_EQ(0, std::memcmp(texels.data(), next->data(), texels.size()));
}

} // namespace
