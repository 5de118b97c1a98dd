#include "shell/Session.h"

#include "ozmConf/ConfigManager.h"
#include "shell/NotifyRecorder.h"
#include "shell/Viewer.h"

#include <osg/Uniform>
#include <osgGA/CameraManipulator>

#include <cmath>

namespace ozmGUI {

namespace {

const float kSameBox = 1e-6f;

} // namespace

Session::~Session()
{
    close();
}

void Session::setViewer(RayCaster::Viewer* viewer)
{
    m_pViewer = viewer;
    // The viewer shows what is opened here, and nothing of its own.
    if (viewer != nullptr) viewer->setBuildsOwnScene(false);
}

Session::Status Session::open(const std::string& root)
{
    NotifyRecorder recorder;
    osg::ref_ptr<RayCaster::Viewer> viewer;
    m_pViewer.lock(viewer);

    osg::BoundingSphere before;
    osg::Matrixd camera;
    osgGA::CameraManipulator* manipulator = nullptr;
    if (viewer.valid()) {
        if (const osg::Node* old = viewer->getSceneData()) before = old->getBound();
        manipulator = viewer->getCameraManipulator();
        if (manipulator != nullptr) camera = manipulator->getMatrix();
        // The old clock stops before the new scene is built.
        viewer->reset();
        viewer->setDataRoot(root);
    }
    m_sDataRoot = root;

    RayCaster::SceneBuilder::Scene scene = RayCaster::SceneBuilder::build(root);
    const bool shown = viewer.valid() && viewer->installScene(scene);
    replace(std::move(scene));

    Status status;
    status.stage = m_scene.status;
    if (shown) {
        m_scene.clock->start();
        const osg::BoundingSphere after = viewer->getSceneData()->getBound();
        if (manipulator != nullptr && before.valid() &&
            (before.center() - after.center()).length() < kSameBox &&
            std::abs(before.radius() - after.radius()) < kSameBox) {
            manipulator->setByMatrix(camera);
        }
    } else {
        // Data that is not shown has no histogram to edit over; the ray caster stays, so what
        // was made can be looked at.
        m_scene.histogram.reset();
        // Built, but there is no viewer to show it.
        if (status.isOk()) status.stage = RayCaster::SceneBuilder::SCENE_FAILED;
    }
    status.messages = recorder.lines();
    return status;
}

void Session::close()
{
    osg::ref_ptr<RayCaster::Viewer> viewer;
    if (m_pViewer.lock(viewer)) viewer->clearScene();
    replace(RayCaster::SceneBuilder::Scene());
}

void Session::replace(RayCaster::SceneBuilder::Scene scene)
{
    ozmConf::ConfigManager* manager = ozmConf::ConfigManager::instance(false);
    if (m_scene.config != nullptr && manager->getConfig() == m_scene.config.get())
        manager->setConfig(nullptr);
    m_scene = std::move(scene);
    if (m_scene.config != nullptr) manager->setConfig(m_scene.config.get());
}

bool Session::getDataRange(float& lo, float& hi) const
{
    ozmConf::Configuration* config = getConfig();
    if (config == nullptr) return false;
    osg::Uniform* min = config->getUniform("FLOWFIELD_DATA_MIN");
    osg::Uniform* max = config->getUniform("FLOWFIELD_DATA_MAX");
    return min != nullptr && max != nullptr && min->get(lo) && max->get(hi);
}

} // namespace ozmGUI
