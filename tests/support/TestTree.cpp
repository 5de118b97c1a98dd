/*
 * Gives tests a throwaway data folder, small float volumes and temporary environment variables.
 * TestTree and ScopedEnv do their setup in the constructor and undo it in the destructor, so a
 * test cleans up even when it returns early. The file methods resolve their relative names through
 * path(), and failed writes throw.
 */
#include "TestTree.h"

#include <osgDB/WriteFile>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace velktest {

TestTree::TestTree()
{
    std::string pattern = (fs::temp_directory_path() / "velk-test-XXXXXX").string();
    // mkdtemp creates the folder and replaces the X's in the buffer itself, so the final name is
    // known only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    _root = pattern;
    for (const char* sub : {"config", "images", "shader", "osgQuillOut"}) {
        fs::create_directories(fs::path(_root) / "osgVelk" / sub);
    }
}

TestTree::~TestTree()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(_root, ignored);
}

std::string TestTree::path(const std::string& relative) const
{
    return (fs::path(_root) / "osgVelk" / relative).string();
}

void TestTree::writeText(const std::string& relative, const std::string& text) const
{
    fs::create_directories(fs::path(path(relative)).parent_path());
    // Binary mode writes the text byte for byte, without translating line ends.
    std::ofstream out(path(relative), std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path(relative));
}

void TestTree::writeImage(const std::string& relative, const osg::Image& image) const
{
    fs::create_directories(fs::path(path(relative)).parent_path());
    // OSG picks the writer by the file extension, so `relative` needs one that a plugin handles.
    if (!osgDB::writeImageFile(image, path(relative))) {
        throw std::runtime_error("cannot write image " + path(relative));
    }
}

void TestTree::copyShaders() const
{
    const char* dataRoot = std::getenv("VELK_DATA_ROOT");
    if (dataRoot == nullptr) throw std::runtime_error("VELK_DATA_ROOT is not set");
    for (const auto& entry : fs::directory_iterator(fs::path(dataRoot) / "shader")) {
        // Overwriting lets a test call this again, or after writing a shader of the same name.
        fs::copy_file(entry.path(), fs::path(path("shader")) / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    }
}

void TestTree::remove(const std::string& relative) const
{
    fs::remove(path(relative));
}

osg::ref_ptr<osg::Image> makeFloatVolume(int s, int t, int r, float (*f)(int, int, int))
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, r, GL_LUMINANCE, GL_FLOAT);
    image->setInternalTextureFormat(GL_LUMINANCE);
    float* data = reinterpret_cast<float*>(image->data());
    // x runs fastest, then y, then z, as OSG stores voxels: in a 2 x 2 x 2 volume f(1, 0, 1) lands
    // at index 5.
    for (int z = 0; z < r; ++z)
        for (int y = 0; y < t; ++y)
            for (int x = 0; x < s; ++x)
                *data++ = f(x, y, z);
    return image;
}

osg::ref_ptr<osg::Image> makeConstantVolume(int s, int t, int r, float value)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, r, GL_LUMINANCE, GL_FLOAT);
    image->setInternalTextureFormat(GL_LUMINANCE);
    float* data = reinterpret_cast<float*>(image->data());
    // The cast comes first so that the product is computed in size_t and not in int.
    for (std::size_t i = 0, n = static_cast<std::size_t>(s) * t * r; i < n; ++i)
        data[i] = value;
    return image;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : _name(name), _had(false)
{
    // The old value is copied because setenv may invalidate the pointer; _had tells an unset
    // variable from an empty one.
    if (const char* old = std::getenv(name)) {
        _had = true;
        _old = old;
    }
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (_had)
        setenv(_name.c_str(), _old.c_str(), 1);
    else
        unsetenv(_name.c_str());
}

} // namespace velktest
