#include "raycast/SceneBuilder.h"

#include "ozmConf/ConfigManager.h"
#include "ozmUtil/SimulationStamp.h"
#include "streaming/RingTexture3DCallback.h"

namespace RayCaster {

const char* const SceneBuilder::CONFIG_FILE = "osgVelk/config/velk.ozmConf";
const float SceneBuilder::ISO_VALUE = 0.3f;

ozmConf::Configuration* SceneBuilder::loadConfiguration(const std::string& dataRoot)
{
    ozmConf::ConfigManager* manager = ozmConf::ConfigManager::instance(false);
    // The relative name goes to the manager unchanged; the root tells it where to look first.
    manager->loadConfig(CONFIG_FILE, dataRoot);
    return manager->getConfig();
}

SceneBuilder::Scene SceneBuilder::build(const std::string& dataRoot, ozmConf::Configuration* config)
{
    Scene scene;
    scene.config = config;
    if (config == nullptr) return scene;
    scene.status = CLOCK_FAILED;
    osg::ref_ptr<ozmUtil::SimulationStamp> clock = new ozmUtil::SimulationStamp;
    if (!clock->init(config)) return scene;
    scene.clock = clock;
    scene.histogram = std::make_unique<HistogramLoader>(config, dataRoot);
    scene.raycaster = new Raycaster(config, ISO_VALUE, dataRoot);
    if (RingTexture3DCallback* ring = scene.raycaster->getRingCallback()) ring->setClock(clock.get());
    scene.status =
        scene.raycaster->getRootNode() != nullptr && scene.raycaster->isValid() ? BUILT : SCENE_FAILED;
    return scene;
}

SceneBuilder::Scene SceneBuilder::build(const std::string& dataRoot)
{
    return build(dataRoot, loadConfiguration(dataRoot));
}

} // namespace RayCaster
