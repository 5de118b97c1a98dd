// velk-soak: plays a data tree's time series offscreen for thousands of frames, the scene built
// as the viewer builds it, and checks that resident memory stays flat after a warm-up and that
// no GL error and no warning is reported. Prints its figures; exit code 0 when the run is
// clean, 1 with the reason when it is not, 2 for a usage error.

#include "cli/ToolArguments.h"
#include "offscreen/GLErrorCheck.h"
#include "offscreen/NotifyCounter.h"
#include "offscreen/OffscreenRenderer.h"

#include "ozmConf/Configuration.h"
#include "ozmUtil/SimulationStamp.h"
#include "raycast/SceneBuilder.h"
#include "streaming/RingTex3DSubloadCallback.h"
#include "streaming/RingTexture3DCallback.h"

#include <osg/Group>
#include <osg/Notify>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VELK_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_SOAK_ASAN 1
#endif
#endif

#ifdef VELK_SOAK_ASAN
// AddressSanitizer holds freed blocks back (256 MB of them) to catch late uses, which would
// read here as memory growth over the whole run: give them back at once. ASAN_OPTIONS can
// still say otherwise.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}
#endif

namespace {

const char* const Usage =
    "usage: velk-soak DATA_TREE [--frames N] [--size WxH] [--warmup N] [--max-growth P]\n"
    "                 [--steps-per-frame F] [--png FILE] [--leak KIB]\n"
    "  DATA_TREE          folder with osgVelk/config/velk.ozmConf and a time series\n"
    "  --frames N         frames to play (default 3000)\n"
    "  --size WxH         viewport (default 256x256)\n"
    "  --warmup N         frames before the first memory reading (default a tenth of the frames)\n"
    "  --max-growth P     resident memory may grow by P per cent after the warm-up (default 5)\n"
    "  --steps-per-frame F  simulation steps the clock advances each frame (default 0.5)\n"
    "  --png FILE         keep the last frame as a picture\n"
    "  --leak KIB         keep KIB more memory at every frame, to see that the soak notices\n";

bool parseLong(const std::string& text, long lo, long& value)
{
    long v = 0;
    if (!ozmCli::ToolArguments::toWhole(text, v) || v < lo) return false;
    value = v;
    return true;
}

bool parsePositive(const std::string& text, double& value)
{
    double v = 0.0;
    if (!ozmCli::ToolArguments::toReal(text, v) || !std::isfinite(v) || v <= 0.0) return false;
    value = v;
    return true;
}

// Resident set size in KiB, 0 when it cannot be read.
long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

const char* glErrorName(GLenum error)
{
    switch (error) {
    case GL_INVALID_ENUM: return "invalid enum";
    case GL_INVALID_VALUE: return "invalid value";
    case GL_INVALID_OPERATION: return "invalid operation";
    case GL_STACK_OVERFLOW: return "stack overflow";
    case GL_STACK_UNDERFLOW: return "stack underflow";
    case GL_OUT_OF_MEMORY: return "out of memory";
    case 0x0506: return "invalid framebuffer operation";
    default: return "unknown error";
    }
}

// Counts the new steps that reached the GPU: a slot whose file changed counts once its new
// image is uploaded. A ring that stops streaming (after the first loop, say) shows here.
class UploadCounter
{
public:
    explicit UploadCounter(RayCaster::RingTexture3DCallback* ring) : _ring(ring), _files(ring->_slots.size())
    {
        for (std::size_t s = 0; s < _files.size(); ++s)
            _files[s] = _ring->_slots[s].fileIndex;
    }

    long count()
    {
        for (std::size_t s = 0; s < _files.size() && s < _ring->_slots.size(); ++s) {
            const auto& slot = _ring->_slots[s];
            if (slot.fileIndex == _files[s] || !slot.loaded) continue;
            auto* upload = dynamic_cast<RayCaster::RingTex3DSubloadCallback*>(
                _ring->getTexture(static_cast<unsigned int>(s))->getSubloadCallback());
            if (upload == nullptr || !upload->isUploaded()) continue;
            _files[s] = slot.fileIndex;
            ++_uploads;
        }
        return _uploads;
    }

private:
    RayCaster::RingTexture3DCallback* _ring;
    std::vector<unsigned int> _files;
    long _uploads = 0;
};

int setupFailure(const std::string& why)
{
    std::cout << "result: FAIL: " << why << std::endl;
    return 1;
}

struct SoakSettings
{
    std::string tree;
    std::string png;
    long frames = 3000;
    long warmup = -1; // -1: a tenth of the frames
    int width = 256, height = 256;
    double maxGrowth = 5.0;
    double stepsPerFrame = 0.5;
    long leakKiB = 0;
};

// An exit code when the program ends here (help, a usage error).
std::optional<int> readArguments(int argc, char** argv, SoakSettings& settings)
{
    ozmCli::ToolArguments args(argc, argv, "velk-soak", Usage);
    while (!args.atEnd()) {
        const std::string arg = args.next();
        if (ozmCli::ToolArguments::isHelp(arg)) return args.help();
        if (arg == "--frames" || arg == "--size" || arg == "--warmup" || arg == "--max-growth" ||
            arg == "--steps-per-frame" || arg == "--png" || arg == "--leak") {
            if (!args.hasValue()) return args.usageError(arg + " needs a value");
            const std::string value = args.value();
            bool ok = true;
            if (arg == "--frames") {
                ok = parseLong(value, 1, settings.frames);
            } else if (arg == "--warmup") {
                ok = parseLong(value, 1, settings.warmup);
            } else if (arg == "--leak") {
                ok = parseLong(value, 0, settings.leakKiB);
            } else if (arg == "--size") {
                std::string why;
                ok = ozmCli::ToolArguments::toSize(value, settings.width, settings.height);
                if (ok && !OffscreenRenderer::checkSize(settings.width, settings.height, why))
                    return args.usageError(why);
            } else if (arg == "--max-growth") {
                ok = parsePositive(value, settings.maxGrowth);
            } else if (arg == "--steps-per-frame") {
                ok = parsePositive(value, settings.stepsPerFrame);
            } else {
                settings.png = value;
            }
            if (!ok) return args.usageError("bad value \"" + value + "\" for " + arg);
        } else if (!arg.empty() && arg[0] == '-') {
            return args.usageError("unknown option \"" + arg + "\"");
        } else if (settings.tree.empty()) {
            settings.tree = arg;
        } else {
            return args.usageError("unexpected argument \"" + arg + "\"");
        }
    }
    if (settings.tree.empty()) return args.usageError("no data tree given");
    if (settings.warmup < 0) settings.warmup = std::max(1L, settings.frames / 10);
    if (settings.warmup >= settings.frames)
        return args.usageError("the warm-up must be shorter than the run");
    return std::nullopt;
}

int soak(const SoakSettings& settings)
{
    const std::string& tree = settings.tree;
    const std::string& png = settings.png;
    const long frames = settings.frames;
    const long warmup = settings.warmup;
    const int width = settings.width, height = settings.height;
    const double maxGrowth = settings.maxGrowth;
    const double stepsPerFrame = settings.stepsPerFrame;
    const long leakKiB = settings.leakKiB;
    std::string outputError;
    if (!png.empty() && !OffscreenRenderer::checkOutputFile(png, outputError)) {
        std::cerr << "velk-soak: " << outputError << "\n";
        return 1;
    }

    // The viewer's log level; every WARN-or-worse line is counted from here on.
    osg::setNotifyLevel(osg::WARN);
    osg::ref_ptr<ozmTools::NotifyCounter> notices = new ozmTools::NotifyCounter;
    osg::setNotifyHandler(notices.get());

    const std::string root = std::filesystem::absolute(tree).string();
    std::cout << "velk-soak: " << root << std::endl;
    std::unique_ptr<ozmConf::Configuration> config = RayCaster::SceneBuilder::loadConfiguration(root);
    if (config == nullptr)
        return setupFailure("no configuration in " + root + "/osgVelk/config/velk.ozmConf");
    // Always the time series, played round and round.
    config->setUniform("USE_SINGLE_VOLUME_TEXTURE", new osg::Uniform("USE_SINGLE_VOLUME_TEXTURE", false));
    config->setUniform("FLOWFIELD_LOOP", new osg::Uniform("FLOWFIELD_LOOP", true));

    OffscreenRenderer renderer(width, height);
    if (!renderer.isValid()) return setupFailure("no offscreen OpenGL context (is DISPLAY set?)");
    osgViewer::Viewer* viewer = renderer.viewer();
    // The viewer draws in a thread of the graphics context; so does the soak.
    viewer->setThreadingModel(osgViewer::ViewerBase::CullDrawThreadPerContext);

    RayCaster::SceneBuilder::Scene built = RayCaster::SceneBuilder::build(root, std::move(config));
    if (!built.clock.valid()) return setupFailure("cannot initialise the simulation clock");
    // The clock counts frames, not seconds, so that the run covers the same steps however
    // fast the machine draws.
    double clockTime = 0.0;
    ozmUtil::SimulationStamp* stamp = built.clock.get();
    stamp->setClock([&clockTime] { return clockTime; });
    viewer->setFrameStamp(stamp);

    RayCaster::Raycaster* raycaster = built.raycaster.get();
    RayCaster::RingTexture3DCallback* ring = raycaster->getRingCallback();
    if (!built.isValid() || ring == nullptr || raycaster->getExtents() == nullptr) {
        return setupFailure("the time-series scene of " + root + " cannot be built (see the log above)");
    }
    // The clock waits for late files; give up only on files that fail or never come.
    ring->_fileWaitLimit = 20.0;

    osg::Node* scene = raycaster->getRootNode();
    scene->setCullingActive(false);
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->addChild(scene);
    renderer.setScene(group.get());
    osg::ref_ptr<ozmTools::GLErrorCheck> glCheck = new ozmTools::GLErrorCheck;
    viewer->getCamera()->setFinalDrawCallback(glCheck.get());
    const osg::Vec3f extents = *raycaster->getExtents();

    const unsigned int files = static_cast<unsigned int>(ring->_fileNames.size());
    const double stepDuration = static_cast<double>(stamp->getStepDuration());
    viewer->realize();
    stamp->start();

    long stepsPlayed = 0;
    long loops = 0;
    unsigned int lastStep = stamp->getStep();
    // Images come and go as the ring streams, so one reading can catch a few more of them than
    // the next. Each figure is the lowest reading over a stretch of one loop of the series (10
    // frames at least, a quarter of the measured frames at most): what stays resident.
    const long measured = frames - warmup;
    const long loopFrames = static_cast<long>(std::ceil(static_cast<double>(files) / stepsPerFrame));
    const long window = std::max(1L, std::min(std::max(loopFrames, 10L), measured / 4));
    long memWarm = 0, memEnd = 0, memPeak = 0;
    std::vector<long> tenths;
    UploadCounter uploads(ring);
    long uploadsWarm = 0, stepsWarm = 0;
    // Frames after which the clock stood held for a file (or for the first picture): each
    // costs the run one step.
    long held = 0, heldWarm = 0;
    std::vector<std::unique_ptr<char[]>> leaked;
    const auto start = std::chrono::steady_clock::now();
    for (long f = 0; f < frames && !viewer->done(); ++f) {
        // A quarter step off the step boundaries, where rounding could put the step either side.
        clockTime = (static_cast<double>(f) * stepsPerFrame + 0.25) * stepDuration;
        const double angle = osg::DegreesToRadians(static_cast<double>(f % 360));
        renderer.lookAtBox(extents, osg::Vec3d(std::cos(angle), std::sin(angle), 0.45));
        stamp->advance();
        renderer.renderFrame(stamp->getSimulationTime());

        const unsigned int step = stamp->getStep();
        if (step < lastStep) {
            ++loops;
            stepsPlayed += static_cast<long>(files - lastStep) + step;
        } else {
            stepsPlayed += step - lastStep;
        }
        lastStep = step;
        if (stamp->isHeld()) ++held;
        const long uploaded = uploads.count();
        if (leakKiB > 0) {
            leaked.emplace_back(new char[leakKiB * 1024]);
            std::memset(leaked.back().get(), 1, leakKiB * 1024); // touched, so it is resident
        }

        if (f + 1 == warmup) {
            uploadsWarm = uploaded;
            heldWarm = held;
            stepsWarm = stepsPlayed;
        }
        if (f >= warmup) {
            const long rss = residentKiB();
            memPeak = std::max(memPeak, rss);
            if (f < warmup + window) memWarm = memWarm == 0 ? rss : std::min(memWarm, rss);
            if (f >= frames - window) memEnd = memEnd == 0 ? rss : std::min(memEnd, rss);
            if ((f - warmup + 1) * 10 / measured > static_cast<long>(tenths.size())) tenths.push_back(rss);
        }
    }
    const long uploaded = uploads.count();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    viewer->setDone(true);
    viewer->stopThreading();
    if (!png.empty() && !OffscreenRenderer::savePng(*renderer.image(), png)) {
        std::cerr << "velk-soak: cannot write " << png << "\n";
    }

    const double growth =
        memWarm > 0 ? 100.0 * static_cast<double>(memEnd - memWarm) / static_cast<double>(memWarm) : 0.0;
    const std::size_t glErrors = glCheck->errors();
    const std::size_t warnings = notices->count();
    const std::size_t skipped = ring->getSkippedSteps().size();

    std::printf("series: %u files, ring of %u slots, view %dx%d, %.3g steps per frame\n", files,
                ring->_ringSize, width, height, stepsPerFrame);
    std::printf("frames: %ld (warm-up %ld) in %.1f s, %.1f frames/s\n", frames, warmup, elapsed,
                static_cast<double>(frames) / elapsed);
    std::printf("steps played: %ld\n", stepsPlayed);
    std::printf("loops: %ld\n", loops);
    std::printf("steps uploaded: %ld (%ld after the warm-up)\n", uploaded, uploaded - uploadsWarm);
    std::printf("frames held for a file: %ld (%ld after the warm-up)\n", held, held - heldWarm);
    std::printf("resident memory after warm-up: %ld KiB (lowest over %ld frames)\n", memWarm, window);
    std::printf("resident memory at the end: %ld KiB (peak %ld KiB)\n", memEnd, memPeak);
    std::printf("resident memory at each tenth of the run (KiB):");
    for (long rss : tenths)
        std::printf(" %ld", rss);
    std::printf("\n");
    std::printf("memory growth: %.2f %% (limit %.3g %%)\n", growth, maxGrowth);
    std::printf("GL errors: %zu\n", glErrors);
    std::printf("WARN-or-worse lines: %zu\n", warnings);
    if (skipped > 0) std::printf("steps skipped: %zu\n", skipped);

    std::vector<std::string> reasons;
    if (memWarm <= 0 || memEnd <= 0) {
        reasons.emplace_back("resident memory cannot be read from /proc/self/statm");
    } else if (growth > maxGrowth) {
        std::ostringstream why;
        why << "resident memory grew by " << growth << " % (" << memEnd - memWarm << " KiB), more than "
            << maxGrowth << " %";
        reasons.push_back(why.str());
    }
    if (glErrors > 0) {
        std::ostringstream why;
        why << glErrors << " GL error(s), the first " << glErrorName(glCheck->firstError()) << " (0x"
            << std::hex << glCheck->firstError() << std::dec << ") after frame "
            << glCheck->firstErrorFrame();
        reasons.push_back(why.str());
    }
    if (warnings > 0) {
        std::ostringstream why;
        why << warnings << " WARN-or-worse line(s) on the log, the first \"" << notices->firstLines().front()
            << "\"";
        reasons.push_back(why.str());
    }
    if (stepsPlayed > stepsWarm && uploaded == uploadsWarm) {
        reasons.emplace_back("no new step reached the GPU after the warm-up");
    }
    if (glCheck->framesChecked() < frames) {
        std::ostringstream why;
        why << "only " << glCheck->framesChecked() << " of " << frames << " frames were drawn";
        reasons.push_back(why.str());
    }

    osg::ref_ptr<osg::NotifyHandler> standard = new osg::StandardNotifyHandler;
    osg::setNotifyHandler(standard.get());
    if (reasons.empty()) {
        std::printf("result: pass\n");
        return 0;
    }
    std::printf("result: FAIL:");
    for (std::size_t i = 0; i < reasons.size(); ++i)
        std::printf("%s %s", i == 0 ? "" : ";", reasons[i].c_str());
    std::printf("\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Volumes are large blocks. By default the C library starts to keep such blocks in its
    // heaps once one has been freed, and how many of them a heap holds on to then depends on
    // the pager's timing: resident memory would jump by whole volumes either way. With a
    // fixed threshold every volume is mapped on its own and given back when freed, so the
    // figures follow what is really held.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    SoakSettings settings;
    if (const std::optional<int> exitCode = readArguments(argc, argv, settings)) return *exitCode;
    return soak(settings);
}
