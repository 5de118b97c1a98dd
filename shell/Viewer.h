#pragma once

#include "raycast/SceneBuilder.h"

#include <osg/ref_ptr>
#include <osgViewer/Viewer>

#include <memory>
#include <optional>
#include <string>

class HistogramLoader;

namespace RayCaster {

class Raycaster;

// The viewer that loads the configuration and builds the ray-casting scene when it is
// realised, and drives every frame by the simulation clock. The widget that embeds it creates
// the graphics context before it calls realize().
class Viewer : public osgViewer::Viewer
{
public:
    Viewer();
    ~Viewer() override;

    void realize() override;
    // The frame's simulation time is the clock's; the argument is not used.
    void advance(double simulationTime) override;
    // Stops a running clock and deletes the histogram loader; the scene stays.
    virtual void reset();

    Raycaster* getRaycaster();
    HistogramLoader* getHistogramLoader();

    // The data tree the scene is built from. Until one is set, realisation takes the one
    // FARROW_FILE_PATH names.
    void setDataRoot(const std::string& root);
    std::string getDataRoot() const;

    // Puts what the scene builder made into the view, as realisation does after building: the
    // clock as frame stamp, the histogram loader, the ray caster and, for a valid scene, the
    // scene data and the camera's settings. False, with realisation's message, when the build
    // failed; the view then shows nothing. realize() calls it once; a realised viewer shows
    // another tree by reset(), a build of that tree, installScene() and the clock's start().
    bool installScene(SceneBuilder::Scene scene);

private:
    void resetState();

    osg::ref_ptr<Raycaster> m_pRaycaster;
    std::unique_ptr<HistogramLoader> m_pHistogramLoader;
    std::optional<std::string> m_dataRoot;
};

} // namespace RayCaster
