// velk-bench-render DATA_TREE [--size WxH] [--frames N] [--tf TABLE] [--view AZ,EL] [--preset NAME]
//                   [--ortho] [--orbit DEG] [--background R,G,B] [--shading on|off]
//                   [--interactive [--scale S]] [--save PNG]
//                   [--clip X0,X1,Y0,Y1,Z0,Z1] [--clip-plane NX,NY,NZ,D]
//                   [--slice AXIS,INDEX]... [--slices-only]
// Renders a data tree's scene offscreen with a slowly orbiting camera (--orbit degrees a frame)
// and prints the median frame rate and milliseconds per frame. --view places the camera as the
// comparison scripts do: a 30 degree view angle fitted to the bounding sphere, looking from +z
// turned AZ degrees about the view-up (+y), then EL degrees up; the orbit turns about that
// view-up. --preset looks along one of the viewer's standard views (+x, -x, +y, -y, +z, -z, iso),
// framed as its reset frames the volume; the orbit turns about that view's up. --ortho draws
// with the viewer's orthographic projection instead of the perspective one. --interactive times the
// reduced-quality frame drawn while the view moves (the coarser step, drawn at reduced resolution and scaled
// up to the full size); its resolution follows the frame times as in the viewer, or stays at --scale S of
// each side.
// --save keeps the last frame as PNG. --clip draws only the box between the given fractions of
// each side (0..1); --clip-plane keeps the half-space in front of a plane (where its normal
// points) at D from the box's centre along the normal, in the drawn box's units (longest
// side 1), as the viewer's Clip panel sets them. --slice shows the slice plane of an axis (x, y
// or z) at a voxel index, as the viewer's slice keys do (once per axis; the last one given
// counts); --slices-only hides the volume behind them.

#include "cli/ToolArguments.h"
#include "offscreen/OffscreenRenderer.h"

#include "ozmUtil/SimulationStamp.h"
#include "raycast/ClipRegion.h"
#include "raycast/ReducedView.h"
#include "raycast/SceneBuilder.h"
#include "raycast/SlicePlanes.h"
#include "raycast/ViewPreset.h"
#include "raycast/ViewProjection.h"
#include "readers/RegisterReaders.h"
#include "shader/ShaderConstants.h"

#include <osg/Notify>
#include <osg/Quat>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const Usage =
    "usage: velk-bench-render DATA_TREE [--size WxH] [--frames N] [--tf TABLE] [--save PNG]\n"
    "         [--view AZ,EL | --preset NAME] [--ortho] [--orbit DEG] [--background R,G,B]\n"
    "         [--shading on|off] [--interactive [--scale S]]\n"
    "         [--clip X0,X1,Y0,Y1,Z0,Z1] [--clip-plane NX,NY,NZ,D]\n"
    "         [--slice AXIS,INDEX]... [--slices-only]\n"
    "  NAME: +x, -x, +y, -y, +z, -z or iso\n"
    "  TABLE: a 512-entry RGBA transfer function, 2048 raw bytes\n"
    "  R,G,B: the clear colour, each 0..1\n"
    "  X0..Z1: the clip box as fractions of each side, 0 <= X0 < X1 <= 1\n"
    "  NX,NY,NZ,D: the clip plane's normal (not zero) and its offset from the centre\n"
    "  AXIS,INDEX: x, y or z and a voxel index along it (kept inside the volume)\n";

struct BenchRenderSettings
{
    std::string tree;
    int width = 1440, height = 1080, frames = 120;
    std::string tfFile;
    std::string saveFile;
    bool fixedView = false;
    bool preset = false;
    RayCaster::ViewPreset::Preset presetView = RayCaster::ViewPreset::PlusY;
    bool ortho = false;
    double azimuth = 0.0, elevation = 0.0, orbit = 1.0;
    float bg[3] = {0.2f, 0.2f, 0.2f};
    int shading = -1; // -1: as configured
    bool interactive = false;
    float fixedScale = 0.f; // 0: the resolution follows the frame times
    RayCaster::ClipRegion clip;
    // Per axis, the slice's voxel index (-1: no slice).
    int slice[3] = {-1, -1, -1};
    bool slicesOnly = false;
};

bool readSlice(const std::string& text, int* slice)
{
    char axis = 0;
    int index = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%c,%d%c", &axis, &index, &tail) != 2 || index < 0) return false;
    const std::string axes = "xyz";
    const std::size_t a = axes.find(static_cast<char>(std::tolower(static_cast<unsigned char>(axis))));
    if (a == std::string::npos) return false;
    slice[a] = index;
    return true;
}

bool readClipBox(const std::string& text, RayCaster::ClipRegion& clip)
{
    float v[6];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%f,%f,%f,%f,%f,%f%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) !=
        6)
        return false;
    for (std::size_t i = 0; i < 6; i += 2) {
        if (!(v[i] >= 0.f && v[i] < v[i + 1] && v[i + 1] <= 1.f)) return false;
    }
    clip.setBox(osg::Vec3f(v[0], v[2], v[4]), osg::Vec3f(v[1], v[3], v[5]));
    return true;
}

bool readClipPlane(const std::string& text, RayCaster::ClipRegion& clip)
{
    float v[4];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%f,%f,%f,%f%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4) return false;
    const osg::Vec3f normal(v[0], v[1], v[2]);
    if (!(normal.length() > 0.f) || !std::isfinite(normal.length()) || !std::isfinite(v[3])) return false;
    clip.setPlane(normal, v[3], true);
    clip.setPlaneEnabled(true);
    return true;
}

// An exit code when the program ends here (a usage error).
std::optional<int> readArguments(int argc, char** argv, BenchRenderSettings& settings)
{
    ozmCli::ToolArguments args(argc, argv, "velk-bench-render", Usage);
    if (args.atEnd()) return args.usage();
    settings.tree = args.next();
    while (!args.atEnd()) {
        const std::string arg = args.next();
        if (arg == "--size" && args.hasValue()) {
            std::string why;
            if (!ozmCli::ToolArguments::toSize(args.value(), settings.width, settings.height))
                return args.usage();
            if (!OffscreenRenderer::checkSize(settings.width, settings.height, why))
                return args.usageError(why);
        } else if (arg == "--frames" && args.hasValue()) {
            settings.frames = std::atoi(args.value().c_str());
            if (settings.frames <= 0) return args.usage();
        } else if (arg == "--tf" && args.hasValue()) {
            settings.tfFile = args.value();
        } else if (arg == "--save" && args.hasValue()) {
            settings.saveFile = args.value();
        } else if (arg == "--view" && args.hasValue()) {
            if (std::sscanf(args.value().c_str(), "%lf,%lf", &settings.azimuth, &settings.elevation) != 2 ||
                !std::isfinite(settings.azimuth) || !std::isfinite(settings.elevation) ||
                std::abs(settings.elevation) >= 90.0)
                return args.usage();
            settings.fixedView = true;
        } else if (arg == "--preset" && args.hasValue()) {
            if (!RayCaster::ViewPreset::fromName(args.value(), settings.presetView)) return args.usage();
            settings.preset = true;
        } else if (arg == "--ortho") {
            settings.ortho = true;
        } else if (arg == "--orbit" && args.hasValue()) {
            if (std::sscanf(args.value().c_str(), "%lf", &settings.orbit) != 1 ||
                !std::isfinite(settings.orbit))
                return args.usage();
        } else if (arg == "--background" && args.hasValue()) {
            if (std::sscanf(args.value().c_str(), "%f,%f,%f", &settings.bg[0], &settings.bg[1],
                            &settings.bg[2]) != 3)
                return args.usage();
            for (float c : settings.bg) {
                if (!(c >= 0.f && c <= 1.f)) return args.usage();
            }
        } else if (arg == "--shading" && args.hasValue()) {
            const std::string value = args.value();
            if (value != "on" && value != "off") return args.usage();
            settings.shading = value == "on" ? 1 : 0;
        } else if (arg == "--clip" && args.hasValue()) {
            if (!readClipBox(args.value(), settings.clip)) return args.usage();
        } else if (arg == "--clip-plane" && args.hasValue()) {
            if (!readClipPlane(args.value(), settings.clip)) return args.usage();
        } else if (arg == "--slice" && args.hasValue()) {
            if (!readSlice(args.value(), settings.slice)) return args.usage();
        } else if (arg == "--slices-only") {
            settings.slicesOnly = true;
        } else if (arg == "--interactive") {
            settings.interactive = true;
        } else if (arg == "--scale" && args.hasValue()) {
            if (std::sscanf(args.value().c_str(), "%f", &settings.fixedScale) != 1 ||
                !(settings.fixedScale > 0.f && settings.fixedScale <= 1.f))
                return args.usage();
        } else {
            return args.usage();
        }
    }
    // One way to place the camera.
    if (settings.preset && settings.fixedView) return args.usage();
    return std::nullopt;
}

int bench(const BenchRenderSettings& settings)
{
    const std::string& tree = settings.tree;
    const int width = settings.width, height = settings.height, frames = settings.frames;
    const std::string& tfFile = settings.tfFile;
    const std::string& saveFile = settings.saveFile;
    const bool fixedView = settings.fixedView || settings.preset;
    const double azimuth = settings.azimuth, elevation = settings.elevation, orbit = settings.orbit;
    const float* bg = settings.bg;
    const int shading = settings.shading;
    const bool interactive = settings.interactive;
    const float fixedScale = settings.fixedScale;

    osg::setNotifyLevel(osg::WARN);
    std::unique_ptr<ozmConf::Configuration> config = RayCaster::SceneBuilder::loadConfiguration(tree);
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
    RayCaster::SceneBuilder::Scene scene = RayCaster::SceneBuilder::build(tree, std::move(config));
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
    raycaster->setClip(settings.clip);
    if (RayCaster::SlicePlanes* slices = raycaster->getSlices()) {
        for (int a = RayCaster::SlicePlanes::X; a <= RayCaster::SlicePlanes::Z; ++a) {
            if (settings.slice[a] < 0) continue;
            const auto axis = static_cast<RayCaster::SlicePlanes::Axis>(a);
            slices->setIndex(axis, settings.slice[a]);
            slices->setShown(axis, true);
        }
        slices->setVolumeShown(!settings.slicesOnly);
    }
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
    RayCaster::ViewProjection projection;
    projection.setOrthographic(settings.ortho);
    const double aspect = double(width) / double(height);
    double distance = radius / std::sin(osg::DegreesToRadians(projection.getFieldOfView() / 2.0));
    const double a = osg::DegreesToRadians(azimuth);
    const double e = osg::DegreesToRadians(elevation);
    osg::Vec3d eyeDir(std::cos(e) * std::sin(a), std::sin(e), std::cos(e) * std::cos(a));
    osg::Vec3d viewUp = osg::Vec3d(0.0, 1.0, 0.0) - eyeDir * eyeDir.y();
    viewUp.normalize();
    if (settings.preset) {
        // As the viewer's preset: the distance its reset keeps for this view's shape.
        eyeDir = -RayCaster::ViewPreset::direction(settings.presetView);
        viewUp = RayCaster::ViewPreset::up(settings.presetView);
        distance = RayCaster::ViewPreset::framingDistance(radius, projection.getFieldOfView(), aspect);
    }
    osg::Camera* camera = renderer.viewer()->getCamera();
    double fovy = 0.0, ignored = 0.0, zNear = 0.0, zFar = 0.0;
    camera->getProjectionMatrixAsPerspective(fovy, ignored, zNear, zFar);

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
        if (settings.ortho) {
            // Sized at the distance of the box's centre, as the viewer's.
            const osg::Vec3d eye = osg::Vec3d(0.0, 0.0, 0.0) * osg::Matrixd::inverse(camera->getViewMatrix());
            camera->setProjectionMatrix(projection.matrix(aspect, (eye - centre).length(), zNear, zFar));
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

} // namespace

int main(int argc, char** argv)
{
    BenchRenderSettings settings;
    if (const std::optional<int> exitCode = readArguments(argc, argv, settings)) return *exitCode;
    // The viewer's readers, so a tree's volume opens here as it does there (a brick store too).
    ozmIO::registerReaders();
    return bench(settings);
}
