#pragma once

#include <osg/Image>

#include <string>

namespace velktest {

// A data tree in a fresh temporary folder, removed again with the object:
// <root>/osgVelk/{config,images,shader,osgQuillOut}/.
class TestTree
{
public:
    TestTree();
    ~TestTree();
    TestTree(const TestTree&) = delete;
    TestTree& operator=(const TestTree&) = delete;

    const std::string& root() const { return _root; }
    // <root>/osgVelk/ + relative
    std::string path(const std::string& relative) const;

    void writeText(const std::string& relative, const std::string& text) const;
    void writeImage(const std::string& relative, const osg::Image& image) const;
    // Copies the build's shader files into <root>/osgVelk/shader/.
    void copyShaders() const;
    void remove(const std::string& relative) const;

private:
    std::string _root;
};

// A float luminance volume with value f(x, y, z) at each voxel.
osg::ref_ptr<osg::Image> makeFloatVolume(int s, int t, int r, float (*f)(int, int, int));
// A volume of one constant value.
osg::ref_ptr<osg::Image> makeConstantVolume(int s, int t, int r, float value);

// Sets an environment variable for the lifetime of the object (unset when value is null).
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string _name;
    bool _had;
    std::string _old;
};

} // namespace velktest
