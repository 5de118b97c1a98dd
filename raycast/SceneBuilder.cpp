#include "raycast/SceneBuilder.h"

#include "ozmConf/ConfigManager.h"
#include "ozmUtil/SimulationStamp.h"
#include "streaming/RingTexture3DCallback.h"

namespace RayCaster {

const char* const SceneBuilder::CONFIG_FILE = "osgVelk/config/velk.ozmConf";
const float SceneBuilder::ISO_VALUE = 0.3f;

SceneBuilder::Scene::Scene() = default;
SceneBuilder::Scene::Scene(Scene&&) noexcept = default;
SceneBuilder::Scene& SceneBuilder::Scene::operator=(Scene&& other) noexcept
{
    // Member by member in declaration order would replace the configuration first, under the
    // old ray caster and loader that still read it: they go first, the configuration last.
    // (The scene graph's reference pointers have no move: taken over, then let go of.)
    raycaster = other.raycaster;
    other.raycaster = nullptr;
    histogram = std::move(other.histogram);
    clock = other.clock;
    other.clock = nullptr;
    status = other.status;
    config = std::move(other.config);
    return *this;
}
SceneBuilder::Scene::~Scene()
{
    raycaster = nullptr;
    histogram.reset();
}

std::unique_ptr<ozmConf::Configuration> SceneBuilder::loadConfiguration(const std::string& dataRoot)
{
    ozmConf::ConfigManager* manager = ozmConf::ConfigManager::instance(false);
    // The relative name goes to the manager unchanged; the root tells it where to look first.
    manager->loadConfig(CONFIG_FILE, dataRoot);
    return manager->takeConfig();
}

SceneBuilder::Scene SceneBuilder::build(const std::string& dataRoot,
                                        std::unique_ptr<ozmConf::Configuration> config)
{
    Scene scene;
    scene.config = std::move(config);
    if (scene.config == nullptr) return scene;
    ozmConf::Configuration* settings = scene.config.get();
    scene.status = CLOCK_FAILED;
    osg::ref_ptr<ozmUtil::SimulationStamp> clock = new ozmUtil::SimulationStamp;
    if (!clock->init(settings)) return scene;
    scene.clock = clock;
    scene.histogram = std::make_unique<HistogramLoader>(settings, dataRoot);
    scene.raycaster = new Raycaster(settings, ISO_VALUE, dataRoot);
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
