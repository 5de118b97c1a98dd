// velk-bench-render DATA_TREE [--size WxH] [--frames N] [--tf TABLE]
// Renders a data tree's scene offscreen with a slowly orbiting camera (1 degree a frame) and
// prints the median frame rate and milliseconds per frame. --save keeps the last frame as PNG.

#include "OffscreenRenderer.h"

#include "ozmUtil/SimulationStamp.h"
#include "raycast/SceneBuilder.h"

#include <osg/Notify>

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
                 "  TABLE: a 512-entry RGBA transfer function, 2048 raw bytes\n";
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
    if (!tfFile.empty() && !OffscreenRenderer::readTable(tfFile, 2048, table, why)) {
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
    renderer.setScene(raycaster->getRootNode());
    const osg::Vec3f extents = *raycaster->getExtents();
    stamp->start();

    std::vector<double> ms;
    const int warmUp = 3;
    for (int f = 0; f < frames + warmUp; ++f) {
        const double angle = osg::DegreesToRadians(static_cast<double>(f));
        renderer.lookAtBox(extents, osg::Vec3d(std::cos(angle), std::sin(angle), 0.45));
        stamp->advance();
        const auto start = std::chrono::steady_clock::now();
        renderer.renderFrame(stamp->getSimulationTime());
        const auto end = std::chrono::steady_clock::now();
        if (f >= warmUp) ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    if (!saveFile.empty() && !OffscreenRenderer::savePng(*renderer.image(), saveFile)) {
        std::cerr << "velk-bench-render: cannot write " << saveFile << "\n";
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("%s: %dx%d, %d frames\n", tree.c_str(), width, height, frames);
    std::printf("median %.2f fps, %.2f ms per frame (fastest %.2f ms, slowest %.2f ms)\n", 1000.0 / median,
                median, ms.front(), ms.back());
    return 0;
}
