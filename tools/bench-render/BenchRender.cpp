// velk-bench-render DATA_TREE [--size WxH] [--frames N] [--tf TABLE] [--view AZ,EL] [--orbit DEG]
//                   [--background R,G,B] [--shading on|off] [--interactive [--scale S]] [--save PNG]
// Renders a data tree's scene offscreen with a slowly orbiting camera (--orbit degrees a frame)
// and prints the median frame rate and milliseconds per frame. --view places the camera as the
// comparison scripts do: a 30 degree view angle fitted to the bounding sphere, looking from +z
// turned AZ degrees about the view-up (+y), then EL degrees up; the orbit turns about that
// view-up. --interactive times the reduced-quality frame drawn while the view moves (the
// coarser step, drawn at reduced resolution and scaled up to the full size); its resolution
// follows the frame times as in the viewer, or stays at --scale S of each side.
// --save keeps the last frame as PNG.

#include "OffscreenRenderer.h"

#include "ozmUtil/SimulationStamp.h"
#include "raycast/ReducedView.h"
#include "raycast/SceneBuilder.h"
#include "shader/ShaderConstants.h"

#include <osg/Notify>
#include <osg/Quat>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: velk-bench-render DATA_TREE [--size WxH] [--frames N] [--tf TABLE] [--save PNG]\n"
                 "         [--view AZ,EL] [--orbit DEG] [--background R,G,B] [--shading on|off]\n"
                 "         [--interactive [--scale S]]\n"
                 "  TABLE: a 512-entry RGBA transfer function, 2048 raw bytes\n"
                 "  R,G,B: the clear colour, each 0..1\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    std::string tree = argv[1];
    int width = 1440, height = 1080, frames = 120;
    std::string tfFile;
    std::string saveFile;
    bool fixedView = false;
    double azimuth = 0.0, elevation = 0.0, orbit = 1.0;
    float bg[3] = {0.2f, 0.2f, 0.2f};
    int shading = -1; // -1: as configured
    bool interactive = false;
    float fixedScale = 0.f; // 0: the resolution follows the frame times
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            char rest = 0;
            std::string why;
            if (std::sscanf(argv[++i], "%dx%d%c", &width, &height, &rest) != 2) return usage();
            if (!OffscreenRenderer::checkSize(width, height, why)) {
                std::cerr << "velk-bench-render: " << why << "\n";
                return usage();
            }
        } else if (arg == "--frames" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
            if (frames <= 0) return usage();
        } else if (arg == "--tf" && i + 1 < argc) {
            tfFile = argv[++i];
        } else if (arg == "--save" && i + 1 < argc) {
            saveFile = argv[++i];
        } else if (arg == "--view" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%lf,%lf", &azimuth, &elevation) != 2 || !std::isfinite(azimuth) ||
                !std::isfinite(elevation) || std::abs(elevation) >= 90.0)
                return usage();
            fixedView = true;
        } else if (arg == "--orbit" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%lf", &orbit) != 1 || !std::isfinite(orbit)) return usage();
        } else if (arg == "--background" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%f,%f,%f", &bg[0], &bg[1], &bg[2]) != 3) return usage();
            for (float c : bg) {
                if (!(c >= 0.f && c <= 1.f)) return usage();
            }
        } else if (arg == "--shading" && i + 1 < argc) {
            const std::string value = argv[++i];
            if (value != "on" && value != "off") return usage();
            shading = value == "on" ? 1 : 0;
        } else if (arg == "--interactive") {
            interactive = true;
        } else if (arg == "--scale" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%f", &fixedScale) != 1 || !(fixedScale > 0.f && fixedScale <= 1.f))
                return usage();
        } else {
            return usage();
        }
    }

    osg::setNotifyLevel(osg::WARN);
    ozmConf::Configuration* config = RayCaster::SceneBuilder::loadConfiguration(tree);
    if (config == nullptr) {
        std::cerr << "velk-bench-render: no configuration in " << tree << "\n";
        return 1;
    }

    std::vector<unsigned char> table;
    std::string why;
    if (!tfFile.empty() &&
        !OffscreenRenderer::readTable(tfFile, 4 * static_cast<std::size_t>(RayCaster::Shader::kTfEntries),
                                      table, why)) {
        std::cerr << "velk-bench-render: " << why << "\n";
        return 1;
    }
    if (!saveFile.empty() && !OffscreenRenderer::checkOutputFile(saveFile, why)) {
        std::cerr << "velk-bench-render: " << why << "\n";
        return 1;
    }

    OffscreenRenderer renderer(width, height);
    if (!renderer.isValid()) {
        std::cerr << "velk-bench-render: cannot create an offscreen OpenGL context (is DISPLAY set?)\n";
        return 1;
    }
    RayCaster::SceneBuilder::Scene scene = RayCaster::SceneBuilder::build(tree, config);
    if (scene.status == RayCaster::SceneBuilder::CLOCK_FAILED) {
        std::cerr << "velk-bench-render: cannot initialise the simulation clock\n";
        return 1;
    }
    if (!scene.isValid()) {
        std::cerr << "velk-bench-render: the scene of " << tree << " cannot be built\n";
        return 1;
    }
    ozmUtil::SimulationStamp* stamp = scene.clock.get();
    RayCaster::Raycaster* raycaster = scene.raycaster.get();
    renderer.viewer()->setFrameStamp(stamp);
    if (!table.empty()) raycaster->setTransferFunction(table.data());
    if (shading >= 0) raycaster->setLighting(shading == 1);
    // The scene below the same group as in the viewer, which draws the moving view at reduced
    // resolution and shows it scaled up.
    osg::ref_ptr<RayCaster::ReducedView> view = new RayCaster::ReducedView;
    view->addChild(raycaster->getRootNode());
    // The step follows the resolution, as the viewer's moving frames take it.
    if (interactive) {
        view->setScale(fixedScale > 0.f ? fixedScale : view->getInteractiveScale());
        raycaster->setStepScale(RayCaster::ReducedView::stepScaleFor(view->getScale()));
    }
    renderer.setScene(view.get());
    renderer.viewer()->getCamera()->setClearColor(osg::Vec4(bg[0], bg[1], bg[2], 1.f));
    const osg::Vec3f extents = *raycaster->getExtents();
    stamp->start();

    // The fitted camera: from +z turned about +y, then raised; the orbit turns about the up.
    const osg::Vec3d centre = osg::Vec3d(extents) * 0.5;
    const double radius = 0.5 * osg::Vec3d(extents).length();
    const double distance = radius / std::sin(osg::DegreesToRadians(15.0));
    const double a = osg::DegreesToRadians(azimuth);
    const double e = osg::DegreesToRadians(elevation);
    const osg::Vec3d eyeDir(std::cos(e) * std::sin(a), std::sin(e), std::cos(e) * std::cos(a));
    osg::Vec3d viewUp = osg::Vec3d(0.0, 1.0, 0.0) - eyeDir * eyeDir.y();
    viewUp.normalize();

    std::vector<double> ms;
    // A moving view's resolution settles within a few frames.
    const int warmUp = interactive ? 8 : 3;
    for (int f = 0; f < frames + warmUp; ++f) {
        const double angle = osg::DegreesToRadians(static_cast<double>(f) * orbit);
        if (fixedView) {
            const osg::Vec3d dir = osg::Quat(angle, viewUp) * eyeDir;
            renderer.setViewMatrix(osg::Matrixd::lookAt(centre + dir * distance, centre, viewUp));
        } else {
            renderer.lookAtBox(extents, osg::Vec3d(std::cos(angle), std::sin(angle), 0.45));
        }
        stamp->advance();
        const auto start = std::chrono::steady_clock::now();
        renderer.renderFrame(stamp->getSimulationTime());
        const auto end = std::chrono::steady_clock::now();
        const double frameMs = std::chrono::duration<double, std::milli>(end - start).count();
        if (f >= warmUp) ms.push_back(frameMs);
        // The viewer's moving frames: the resolution follows the time they take.
        if (interactive && fixedScale == 0.f) {
            view->noteInteractiveFrame(frameMs);
            view->setScale(view->getInteractiveScale());
            raycaster->setStepScale(RayCaster::ReducedView::stepScaleFor(view->getScale()));
        }
    }
    if (!saveFile.empty() && !OffscreenRenderer::savePng(*renderer.image(), saveFile)) {
        std::cerr << "velk-bench-render: cannot write " << saveFile << "\n";
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("%s: %dx%d, %d frames, shading %s%s\n", tree.c_str(), width, height, frames,
                raycaster->getLighting() ? "on" : "off", interactive ? ", interactive quality" : "");
    if (interactive) std::printf("interactive scale %.3f of each side at the end\n", view->getScale());
    std::printf("median %.2f fps, %.2f ms per frame (fastest %.2f ms, slowest %.2f ms)\n", 1000.0 / median,
                median, ms.front(), ms.back());
    return 0;
}
