#pragma once

#include "ozmConf/ConfigManager.h"
#include "raycast/Raycaster.h"

#include "NotifyCapture.h"
#include "TestTree.h"

#include <memory>
#include <string>

namespace velktest {

// A complete single-volume tree (volume, shaders, configuration) with FARROW_FILE_PATH on it.
struct RaycasterFixture
{
    static std::string staticConfig(const std::string& volume = "volume.osgb")
    {
        return "USE_SINGLE_VOLUME_TEXTURE = true\n"
               "SINGLE_VOLUME_TEXTURE = \"" +
               volume +
               "\"\n"
               "FLOWFIELD_DATA_MIN = 0.0\n"
               "FLOWFIELD_DATA_MAX = 1.0\n";
    }

    RaycasterFixture() : env("FARROW_FILE_PATH", tree.root().c_str()) { tree.copyShaders(); }

    // Loads the configuration text and builds a ray caster on it.
    osg::ref_ptr<RayCaster::Raycaster> build(const std::string& configText)
    {
        ozmConf::ConfigManager* manager = ozmConf::ConfigManager::instance(true);
        manager->loadConfigFromString(configText, "test.ozmConf");
        return new RayCaster::Raycaster(manager->getConfig(), 0.3f);
    }

    TestTree tree;
    ScopedEnv env;
};

} // namespace velktest
