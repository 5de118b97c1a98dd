#pragma once

#include "raycast/SceneBuilder.h"

#include <osg/observer_ptr>

#include <memory>
#include <string>
#include <vector>

class HistogramLoader;

namespace ozmConf {
class Configuration;
}

namespace RayCaster {
class Raycaster;
class Viewer;
} // namespace RayCaster

namespace ozmGUI {

// The data set on screen: the one owner of what the scene builder made of a data tree (its
// configuration, clock, histogram loader and ray caster), which it puts into the viewer. Every
// opening goes through open(), the first tree of a run as well as File > Open, and its result
// says at once whether the data is shown and, if not, why. While a scene is open its
// configuration is the one the configuration manager answers with.
class Session
{
public:
    struct Status
    {
        // How far the build got; BUILT when the data is on screen.
        RayCaster::SceneBuilder::Status stage = RayCaster::SceneBuilder::NO_CONFIG;
        // The warnings and errors written while opening, oldest first.
        std::vector<std::string> messages;

        bool isOk() const { return stage == RayCaster::SceneBuilder::BUILT; }
    };

    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The viewer that shows the scenes; it may go before the session does.
    void setViewer(RayCaster::Viewer* viewer);

    // Builds the scene of the tree at `root` and shows it in place of the last one; the clock
    // is started. A volume in the same box as the last one keeps the camera, so two data sets
    // can be compared from one side. After a failure the view shows nothing.
    Status open(const std::string& root);
    // Shows nothing and lets the scene go.
    void close();

    // The tree of the last open() ("" before one).
    const std::string& getDataRoot() const { return m_sDataRoot; }
    // What the last open() made; null where it made nothing.
    ozmConf::Configuration* getConfig() const { return m_scene.config.get(); }
    ozmUtil::SimulationStamp* getClock() const { return m_scene.clock.get(); }
    HistogramLoader* getHistogramLoader() const { return m_scene.histogram.get(); }
    RayCaster::Raycaster* getRaycaster() const { return m_scene.raycaster.get(); }
    // True when the last open() put a scene on screen.
    bool isShown() const { return m_scene.isValid(); }
    // The configuration's data range; false when it has none.
    bool getDataRange(float& lo, float& hi) const;

private:
    // Puts `scene` in place of the one held: the viewer lets go of the old scene before it goes.
    void replace(RayCaster::SceneBuilder::Scene scene);

    osg::observer_ptr<RayCaster::Viewer> m_pViewer;
    RayCaster::SceneBuilder::Scene m_scene;
    std::string m_sDataRoot;
};

} // namespace ozmGUI
