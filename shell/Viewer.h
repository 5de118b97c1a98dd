#pragma once

#include "raycast/SceneBuilder.h"

#include <osg/BoundingSphere>
#include <osg/ref_ptr>
#include <osgViewer/Viewer>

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
    // scene data and the camera's settings. The caller keeps the scene (the viewer refers to
    // its loader) and must clearScene() or install another before it lets it go. False, with
    // realisation's message, when the build failed; the view then shows nothing. A viewer given
    // a scene before its first frame does not build one of its own when it is realised (and is
    // realised also when the scene failed, showing an empty view); the caller starts the clock.
    bool installScene(const SceneBuilder::Scene& scene);
    // Whether realisation builds the scene of the data root, as a viewer on its own does (the
    // default); an owner that installs the scenes turns it off, so that a first frame before
    // any scene came builds nothing behind its back.
    void setBuildsOwnScene(bool builds) { m_bSceneGiven = !builds; }
    // The bound of the scene installed last as it was then, which the camera was placed for
    // (invalid when none was shown).
    const osg::BoundingSphere& getInstalledBound() const { return m_installedBound; }
    // Shows nothing and forgets the scene installed last (its clock stays the frame stamp, but
    // is stopped).
    void clearScene();

private:
    void resetState();

    osg::ref_ptr<Raycaster> m_pRaycaster;
    // The loader of the scene shown: of the scene built on realisation, or of one installed.
    HistogramLoader* m_pHistogramLoader;
    // What realisation built when no scene was given (the viewer on its own).
    SceneBuilder::Scene m_ownScene;
    bool m_bSceneGiven;
    osg::BoundingSphere m_installedBound;
    std::optional<std::string> m_dataRoot;
};

} // namespace RayCaster
