#pragma once

#include "ozmConf/Configuration.h"
#include "ozmUtil/SimulationStamp.h"
#include "raycast/HistogramLoader.h"
#include "raycast/Raycaster.h"

#include <osg/ref_ptr>

#include <memory>
#include <string>

namespace RayCaster {

// Builds what is shown of one data tree, without a window or a viewer: the simulation clock,
// the histogram loader and the ray-casting scene, in the order and with the checks of the
// viewer's realisation. The viewer, the benchmarks, the soak run and the tests all build their
// scenes here, so a new kind of data or setting is added once.
class SceneBuilder
{
public:
    // The configuration file, relative to the tree's root.
    static const char* const CONFIG_FILE;
    // The ray caster's iso value.
    static const float ISO_VALUE;

    // How far a build got.
    enum Status {
        NO_CONFIG,    // no configuration: nothing was made
        CLOCK_FAILED, // the clock's init() failed: nothing else was made
        SCENE_FAILED, // the ray caster's scene was not built (clock and loader were made)
        BUILT
    };

    // What one build made; the caller takes it over. The configuration comes first, so it is
    // destroyed last: the histogram loader and the ray caster read it for their lifetime.
    struct Scene
    {
        Scene();
        Scene(Scene&&) noexcept;
        Scene& operator=(Scene&&) noexcept;
        ~Scene();

        // The configuration built on, owned by the scene.
        std::unique_ptr<ozmConf::Configuration> config;
        Status status = NO_CONFIG;
        // Initialised, not started; the caller installs it as its frame stamp. The streaming
        // ring of a series follows it.
        osg::ref_ptr<ozmUtil::SimulationStamp> clock;
        // The histogram for the transfer-function editor.
        std::unique_ptr<HistogramLoader> histogram;
        // Kept also when its scene failed, so the caller can look at what was made.
        osg::ref_ptr<Raycaster> raycaster;

        bool isValid() const { return status == BUILT; }
    };

    // Reads the configuration of the tree at `dataRoot` ("" for relative paths) through the
    // configuration manager and hands it to the caller, who owns it; the manager keeps none.
    // Null when there is none (the reason is on the log).
    static std::unique_ptr<ozmConf::Configuration> loadConfiguration(const std::string& dataRoot);

    // Builds the scene of the tree at `dataRoot` on `config`, which the caller may have changed
    // after loading it; the scene owns it from then on.
    static Scene build(const std::string& dataRoot, std::unique_ptr<ozmConf::Configuration> config);
    // Both steps: the tree's own configuration, then the scene on it.
    static Scene build(const std::string& dataRoot);
};

} // namespace RayCaster
