// velk-bench-stream: plays a data tree's time series offscreen as fast as it can, one step per
// frame, and prints how fast steps and volume data reach the GPU, next to how fast the same
// files can be read back from the page cache.

#include "cli/ToolArguments.h"
#include "ozmConf/Configuration.h"
#include "ozmUtil/SimulationStamp.h"
#include "raycast/SceneBuilder.h"
#include "streaming/RingTex3DSubloadCallback.h"
#include "streaming/RingTexture3DCallback.h"

#include <osg/GraphicsContext>
#include <osg/Notify>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/Viewer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

// Refers to the platform's windowing code so that the linker keeps it in a static build;
// createGraphicsContext() depends on what that code registers.
USE_GRAPHICSWINDOW()

namespace {

const char* const Usage = "usage: velk-bench-stream DATA_TREE [--frames N] [--png FILE]\n"
                          "  DATA_TREE  folder with osgVelk/config/velk.ozmConf and osgVelk/osgQuillOut/\n"
                          "  --frames N frames to play, one step each (default: every step twice)\n"
                          "  --png FILE keep the last frame as a picture\n";

const int ViewSize = 256;
// Seconds the first picture may take before the run is given up.
const double FirstPictureLimit = 120.0;

// Taken from a steady clock, so changes of the system time cannot disturb a measurement. The value
// has no meaning by itself; callers subtract two of them.
double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Reads the pixels of the frame being drawn when asked to.
struct Snapshot : public osg::Camera::DrawCallback
{
    // Runs as the camera's final draw callback, where the context is current. main() sets `wanted`
    // just before the last frame and it is cleared here, so the other frames don't pay for a
    // read-back. The operator is const, hence the mutable flag.
    void operator()(osg::RenderInfo&) const override
    {
        if (!wanted) return;
        // Allocates the image as well: data() stays null until a frame has been read, which main()
        // tests before writing the picture.
        image->readPixels(0, 0, ViewSize, ViewSize, GL_RGBA, GL_UNSIGNED_BYTE);
        wanted = false;
    }
    osg::ref_ptr<osg::Image> image = new osg::Image;
    mutable bool wanted = false;
};

// What went to the GPU in the last frame: slots whose image changed and is now uploaded.
double uploadedBytes(RayCaster::RingTexture3DCallback* ring, std::vector<const osg::Image*>& seen)
{
    double bytes = 0.0;
    // Entries from earlier calls are kept; the caller passes the same vector after each frame for
    // the comparison below to work.
    seen.resize(ring->_ringSize, nullptr);
    for (unsigned int s = 0; s < ring->_ringSize; ++s) {
        auto* upload =
            dynamic_cast<RayCaster::RingTex3DSubloadCallback*>(ring->getTexture(s)->getSubloadCallback());
        // A slot not uploaded yet is left out of `seen`, so its image is counted by a later call,
        // once it has arrived.
        if (upload == nullptr || !upload->isUploaded()) continue;
        const osg::Image* image = upload->getImage();
        // An image of 1,000,000 bytes adds that much in the call that first finds it uploaded, and
        // 0 in the next calls while the slot still holds it. The stored pointers are compared but
        // never followed, as they keep no image alive.
        if (image != seen[s]) {
            bytes += static_cast<double>(image->getTotalSizeInBytes());
            seen[s] = image;
        }
    }
    return bytes;
}

void readRates(const std::vector<std::string>& files)
{
    // Raw bytes: the page cache's own limit.
    std::vector<char> buffer(1 << 20);
    double bytes = 0.0;
    double start = seconds();
    for (const std::string& name : files) {
        std::FILE* f = std::fopen(name.c_str(), "rb");
        if (f == nullptr) continue;
        // fread() returns 0 at the end of the file or on an error; a short last block is still
        // counted.
        for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;)
            bytes += static_cast<double>(n);
        std::fclose(f);
    }
    double elapsed = seconds() - start;
    std::printf("page cache, raw bytes:      %8.1f files/s  %8.1f MB/s\n", files.size() / elapsed,
                bytes / elapsed / 1e6);

    // Decoded by the scene-graph reader, as the image pager does (once untimed, so that the
    // reader's plug-ins are loaded).
    if (!files.empty()) osgDB::readRefImageFile(files.front());
    double voxelBytes = 0.0;
    unsigned int read = 0;
    start = seconds();
    for (const std::string& name : files) {
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(name);
        if (!image) continue;
        // The size once decoded, not the size on disk, so that this rate compares with the volume
        // data sent to the GPU.
        voxelBytes += static_cast<double>(image->getTotalSizeInBytes());
        ++read;
    }
    elapsed = seconds() - start;
    std::printf("page cache, image reader:   %8.1f files/s  %8.1f MB/s of volume data\n", read / elapsed,
                voxelBytes / elapsed / 1e6);
}

struct BenchStreamSettings
{
    std::string tree;
    std::string png;
    long frames = -1; // -1: every step twice
};

// An exit code when the program ends here (a usage error).
std::optional<int> readArguments(int argc, char** argv, BenchStreamSettings& settings)
{
    ozmCli::ToolArguments args(argc, argv, "velk-bench-stream", Usage);
    while (!args.atEnd()) {
        const std::string arg = args.next();
        if ((arg == "--frames" || arg == "--png") && args.hasValue()) {
            const std::string value = args.value();
            if (arg == "--png") {
                settings.png = value;
                continue;
            }
            if (!ozmCli::ToolArguments::toWhole(value, settings.frames) || settings.frames < 1)
                return args.usageError("--frames must be a positive whole number");
        } else if (settings.tree.empty() && arg.rfind("--", 0) != 0) {
            settings.tree = arg;
        } else {
            return args.usage();
        }
    }
    if (settings.tree.empty()) return args.usage();
    return std::nullopt;
}

int bench(const BenchStreamSettings& settings)
{
    const std::string& tree = settings.tree;
    const std::string& png = settings.png;
    long frames = settings.frames;
    if (!png.empty()) {
        // Found out now, not after the run.
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::path(png).parent_path();
        if (dir.empty()) dir = ".";
        if (!std::filesystem::is_directory(dir, ec) || access(dir.c_str(), W_OK) != 0) {
            std::cerr << "velk-bench-stream: cannot write \"" << png << "\": no writable folder "
                      << dir.string() << "\n";
            return 1;
        }
    }
    osg::setNotifyLevel(osg::WARN);

    const std::string root = std::filesystem::absolute(tree).string();
    std::unique_ptr<ozmConf::Configuration> config = RayCaster::SceneBuilder::loadConfiguration(root);
    if (config == nullptr) {
        std::cerr << "velk-bench-stream: no configuration at " << root << "/osgVelk/config/velk.ozmConf\n";
        return 1;
    }
    // Always the time series, whatever the tree shows by default.
    config->setUniform("USE_SINGLE_VOLUME_TEXTURE", new osg::Uniform("USE_SINGLE_VOLUME_TEXTURE", false));
    RayCaster::SceneBuilder::Scene scene = RayCaster::SceneBuilder::build(root, std::move(config));
    if (!scene.clock.valid()) {
        std::cerr << "velk-bench-stream: cannot initialise the simulation clock\n";
        return 1;
    }
    // One step per frame: the clock reads the frame count in steps.
    double clockTime = 0.0;
    ozmUtil::SimulationStamp* stamp = scene.clock.get();
    stamp->setClock([&clockTime] { return clockTime; });

    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = traits->height = ViewSize;
    traits->red = traits->green = traits->blue = traits->alpha = 8;
    traits->depth = 24;
    traits->doubleBuffer = false;
    traits->pbuffer = true;
    osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());
    if (!context.valid()) {
        std::cerr << "velk-bench-stream: no OpenGL pbuffer (is an X server running?)\n";
        return 1;
    }

    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::CullDrawThreadPerContext);
    viewer->setUseConfigureAffinity(false); // as the viewer: the pager and renderer use every CPU
    viewer->setFrameStamp(stamp);
    osg::Camera* camera = viewer->getCamera();
    camera->setGraphicsContext(context.get());
    camera->setViewport(new osg::Viewport(0, 0, ViewSize, ViewSize));
    camera->setProjectionMatrixAsPerspective(30.0, 1.0, 0.01, 100.0);
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setClearColor(osg::Vec4(0.2f, 0.2f, 0.2f, 1.0f));
    camera->setDrawBuffer(GL_FRONT);
    camera->setReadBuffer(GL_FRONT);
    osg::ref_ptr<Snapshot> snapshot = new Snapshot;
    camera->setFinalDrawCallback(snapshot.get());

    RayCaster::Raycaster* raycaster = scene.raycaster.get();
    RayCaster::RingTexture3DCallback* ring = raycaster->getRingCallback();
    if (!scene.isValid() || ring == nullptr || raycaster->getExtents() == nullptr) {
        std::cerr << "velk-bench-stream: the time-series scene could not be built (see the log above)\n";
        return 1;
    }
    viewer->setSceneData(raycaster->getRootNode());
    const osg::Vec3d centre = osg::Vec3d(*raycaster->getExtents()) * 0.5;
    const double diagonal = osg::Vec3d(*raycaster->getExtents()).length();
    camera->setViewMatrixAsLookAt(centre + osg::Vec3d(1.0, -1.5, 1.0) * diagonal * 0.8, centre,
                                  osg::Vec3d(0.0, 0.0, 1.0));

    const std::vector<std::string> files = ring->_fileNames;
    const unsigned int steps = static_cast<unsigned int>(files.size());
    if (frames < 0) frames = 2L * steps;
    const double d = stamp->getStepDuration();

    viewer->realize();
    stamp->start();

    // The first picture (the first files read, the program linked, every slot uploaded) is
    // not streaming: the timing starts once it has been drawn. The clock stands meanwhile.
    const double firstStart = seconds();
    long firstFrames = 0;
    while (!ring->hasPicture() && !viewer->done() && seconds() - firstStart < FirstPictureLimit) {
        stamp->advance();
        viewer->frame(stamp->getSimulationTime());
        ++firstFrames;
        if (!ring->hasPicture()) usleep(1000);
    }
    if (!ring->hasPicture()) {
        std::cerr << "velk-bench-stream: no picture after " << FirstPictureLimit
                  << " s (see the log above)\n";
        return 1;
    }
    const double firstPicture = seconds() - firstStart;

    std::vector<const osg::Image*> seen;
    uploadedBytes(ring, seen);
    double bytes = 0.0;
    long waiting = 0;
    const RayCaster::StreamStatistics before = ring->getStatistics();
    const double start = seconds();
    const double clockStart = clockTime;
    for (long f = 0; f < frames && !viewer->done(); ++f) {
        // The middle of the f-th step from the first picture's (wrapping at the end of the
        // series when the tree loops).
        clockTime = clockStart + (static_cast<double>(f) + 0.5) * d;
        if (f + 1 == frames && !png.empty()) snapshot->wanted = true;
        stamp->advance();
        viewer->frame(stamp->getSimulationTime());
        bytes += uploadedBytes(ring, seen);
        for (const auto& slot : ring->_slots)
            waiting += slot.loaded ? 0 : 1;
    }
    const double elapsed = seconds() - start;
    const RayCaster::StreamStatistics after = ring->getStatistics();
    const unsigned long shown = after.stepsShown - before.stepsShown;

    std::printf("series: %u files, ring of %u slots, view %dx%d\n", steps, ring->_ringSize, ViewSize,
                ViewSize);
    std::printf("first picture after %.3f s (%ld frames)\n", firstPicture, firstFrames);
    std::printf("steps shown:                %8.1f steps/s  (%lu steps in %.3f s from the first picture)\n",
                static_cast<double>(shown) / elapsed, shown, elapsed);
    std::printf("frames:                     %8.1f frames/s %8.1f MB/s of volume data to the GPU\n",
                frames / elapsed, bytes / elapsed / 1e6);
    std::printf("slots still waiting for their file after an update: %ld (of %ld)\n", waiting,
                frames * static_cast<long>(ring->_ringSize));
    std::printf("stream statistics:          %s\n", after.summary(before).c_str());

    // The same frames without a new step: what drawing alone costs.
    const double still = clockTime;
    const double drawStart = seconds();
    for (long f = 0; f < frames && !viewer->done(); ++f) {
        clockTime = still;
        stamp->advance();
        viewer->frame(stamp->getSimulationTime());
    }
    const double drawElapsed = seconds() - drawStart;
    std::printf("drawing only (step held):   %8.1f frames/s\n", frames / drawElapsed);

    viewer->setDone(true);
    viewer->stopThreading();
    if (!png.empty()) {
        if (snapshot->image->data() != nullptr && osgDB::writeImageFile(*snapshot->image, png)) {
            std::printf("last frame kept in %s\n", png.c_str());
        } else {
            std::cerr << "velk-bench-stream: cannot write " << png << "\n";
            return 1;
        }
    }
    readRates(files);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    BenchStreamSettings settings;
    if (const std::optional<int> exitCode = readArguments(argc, argv, settings)) return *exitCode;
    return bench(settings);
}
