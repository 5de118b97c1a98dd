#pragma once

#include "ozmConf/ConfigManager.h"

#include "TestTree.h"

#include <osg/GraphicsContext>
#include <osg/Image>

#include <algorithm>
#include <string>
#include <vector>

namespace velktest {

// A data tree for the viewer with FARROW_FILE_PATH on it: a small static volume, the shaders,
// a histogram and, once written, the configuration file the viewer loads.
struct ShellFixture
{
    // Everything a valid single-volume run needs; `extra` is appended (later keys win in TOML
    // only when they are new, so callers add keys rather than repeat them).
    static std::string validConfig(const std::string& extra = "")
    {
        return "USE_SINGLE_VOLUME_TEXTURE = true\n"
               "SINGLE_VOLUME_TEXTURE = \"volume.osgb\"\n"
               "FLOWFIELD_DATA_MIN = 0.0\n"
               "FLOWFIELD_DATA_MAX = 1.0\n"
               "FLOWFIELD_HIST_MIN = 0.0\n"
               "FLOWFIELD_HIST_MAX = 1000.0\n"
               "FLOWFIELD_HIST_DATA_FILE_NAME = \"hist.osgb\"\n" +
               extra;
    }

    ShellFixture() : env("FARROW_FILE_PATH", tree.root().c_str())
    {
        ozmConf::ConfigManager::instance(true);
        tree.copyShaders();
        tree.writeImage("images/volume.osgb", *makeConstantVolume(8, 8, 8, 0.5f));
        osg::ref_ptr<osg::Image> hist = new osg::Image;
        hist->allocateImage(512, 1, 1, GL_LUMINANCE, GL_FLOAT);
        float* values = reinterpret_cast<float*>(hist->data());
        std::fill(values, values + 512, 250.f);
        tree.writeImage("images/hist.osgb", *hist);
    }

    ~ShellFixture() { ozmConf::ConfigManager::instance(true); }

    void writeConfig(const std::string& text) const { tree.writeText("config/velk.ozmConf", text); }

    // A small off-screen context for realising a viewer without a window (needs an X server).
    static osg::ref_ptr<osg::GraphicsContext> createPbuffer(int width = 64, int height = 64)
    {
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        traits->readDISPLAY();
        if (traits->displayNum < 0) traits->displayNum = 0;
        traits->width = width;
        traits->height = height;
        traits->pbuffer = true;
        traits->doubleBuffer = false;
        return osg::GraphicsContext::createGraphicsContext(traits.get());
    }

    TestTree tree;
    ScopedEnv env;
};

} // namespace velktest
