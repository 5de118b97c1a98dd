#include "shell/Viewer.h"

#include "ozmConf/DataTree.h"
#include "ozmUtil/SimulationStamp.h"
#include "raycast/HistogramLoader.h"
#include "raycast/Raycaster.h"
#include "raycast/ReducedView.h"

#include <osg/Group>
#include <osg/Notify>
#include <osgGA/TrackballManipulator>

#include <algorithm>

namespace RayCaster {

namespace {

const double kNearPlane = 0.001;
const double kFarPlane = 1000.0;

} // namespace

Viewer::Viewer() : m_pHistogramLoader(nullptr), m_bSceneGiven(false)
{
    // The library would tie the thread that sets up the viewer's threading (the GUI thread) to
    // one CPU, and every thread started from it afterwards (the converter, the gradient's
    // workers, the renderer's) would share that CPU.
    setUseConfigureAffinity(false);
    // The constructor's frame stamp is the base viewer's own, so this does nothing but keeps
    // construction and destruction symmetric; a virtual call here would not reach overrides.
    resetState();
}

Viewer::~Viewer()
{
    resetState();
    m_pRaycaster = nullptr;
}

Raycaster* Viewer::getRaycaster()
{
    return m_pRaycaster.get();
}

HistogramLoader* Viewer::getHistogramLoader()
{
    return m_pHistogramLoader;
}

void Viewer::reset()
{
    resetState();
}

void Viewer::resetState()
{
    ozmUtil::SimulationStamp* stamp = dynamic_cast<ozmUtil::SimulationStamp*>(getFrameStamp());
    if (stamp != nullptr && !stamp->isStopInhibited() &&
        (stamp->getState() == ozmUtil::SimulationStamp::PAUSED ||
         stamp->getState() == ozmUtil::SimulationStamp::RUNNING)) {
        stamp->stop();
    }
    // A loader built here is deleted; one of a scene installed from outside stays its owner's.
    m_pHistogramLoader = nullptr;
    m_ownScene.histogram.reset();
}

void Viewer::setDataRoot(const std::string& root)
{
    m_dataRoot = root;
}

std::string Viewer::getDataRoot() const
{
    return m_dataRoot ? *m_dataRoot : ozmConf::DataTree::rootFromEnvironment();
}

void Viewer::realize()
{
    if (!getCameraManipulator() && getCamera()->getAllowEventFocus()) {
        setCameraManipulator(new osgGA::TrackballManipulator);
    }
    if (m_bSceneGiven) {
        // The owner of the scene built and installed it, or reported why it could not; the
        // view is realised either way, so frames go on drawing it (or an empty view).
        osgViewer::Viewer::realize();
        return;
    }
    m_ownScene = SceneBuilder::build(getDataRoot());
    if (!installScene(m_ownScene)) return;
    osgViewer::Viewer::realize();
    m_ownScene.clock->start();
}

bool Viewer::installScene(const SceneBuilder::Scene& scene)
{
    m_bSceneGiven = true;
    // Whatever the view showed before goes, also when the new scene fails.
    if (getSceneData() != nullptr) setSceneData(nullptr);
    m_installedBound.init();
    m_pHistogramLoader = nullptr;
    if (&scene != &m_ownScene) m_ownScene = SceneBuilder::Scene();

    if (scene.status == SceneBuilder::NO_CONFIG) {
        osg::notify(osg::FATAL) << " Viewer::realize(): No Config found." << std::endl;
        return false;
    }
    if (scene.status == SceneBuilder::CLOCK_FAILED) {
        osg::notify(osg::FATAL) << "Viewer::realize(): Cannot initialize SimulationStamp" << std::endl;
        reset();
        return false;
    }
    setFrameStamp(scene.clock.get());
    m_pHistogramLoader = scene.histogram.get();
    m_pRaycaster = scene.raycaster;

    osg::Node* root = m_pRaycaster.valid() ? m_pRaycaster->getRootNode() : nullptr;
    if (!scene.isValid() || root == nullptr) {
        osg::notify(osg::FATAL) << "Viewer::realize(): Cannot initialize Raycaster" << std::endl;
        reset();
        return false;
    }
    root->setCullingActive(false);

    // The scene below a group that can draw it at reduced resolution while the view moves.
    osg::ref_ptr<osg::Group> group = new ReducedView;
    group->addChild(root);
    setSceneData(group.get());
    m_installedBound = group->getBound();

    osg::Camera* camera = getCamera();
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    // The volume's box is one unit long. With near/far fixed, the view's default near plane (one
    // unit) would cut away the far faces the ray caster draws from as soon as the eye comes
    // close, and flying into the volume would show nothing: bring it close to the eye.
    double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
    if (camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar) && zNear > kNearPlane) {
        camera->setProjectionMatrixAsPerspective(fovy, aspect, kNearPlane, std::max(zFar, kFarPlane));
    }
    camera->setClearColor(osg::Vec4(0.2f, 0.2f, 0.2f, 1.0f));
    return true;
}

void Viewer::clearScene()
{
    resetState();
    if (getSceneData() != nullptr) setSceneData(nullptr);
    m_installedBound.init();
    m_pRaycaster = nullptr;
}

void Viewer::advance(double simulationTime)
{
    if (done()) return;
    ozmUtil::SimulationStamp* stamp = dynamic_cast<ozmUtil::SimulationStamp*>(getFrameStamp());
    if (stamp == nullptr) {
        // No clock (realisation failed or has not run): the base advance keeps frame numbers
        // and reference time moving so the window goes on repainting its empty view.
        osgViewer::Viewer::advance(simulationTime);
        return;
    }
    stamp->advance();
    osgViewer::Viewer::advance(stamp->getSimulationTime());
}

} // namespace RayCaster
