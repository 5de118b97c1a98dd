// velk-sample: writes a sample data tree (a static volume or a time series) for the viewer.
#include "cli/ToolArguments.h"
#include "convert/DataTreeWriter.h"
#include "convert/SampleFlow.h"

#include "bricks/BrickWorkers.h"
#include "convert/BrickTreeWriter.h"

#include <osg/Notify>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

const char* const Usage =
    "usage: velk-sample OUT [static|series] [--size N] [--steps K] [--bricks [--codec C]]\n"
    "  Writes a data tree under OUT for the viewer (FARROW_FILE_PATH=OUT).\n"
    "  static: one volume (default); series: K time steps that loop.\n"
    "  --size N   volume of N^3 voxels, 4 <= N <= 512 (default 128)\n"
    "  --steps K  steps of a series, 2 <= K <= 9999 (default 32)\n"
    "  --bricks   write the static volume as a brick store (levels of compressed\n"
    "             bricks, made a slab at a time): 4 <= N <= 4096\n"
    "  --codec C  the store's codec: zfp (default) or zstd\n"
    "  --threads T  threads that write the store (default: one per core)\n"
    "  --metaimage FILE.mhd  write only the static volume, as a float32\n"
    "             MetaImage normalised to [0, 1] (for other viewers)\n";

bool parseCount(const std::string& text, long lo, long hi, long& value)
{
    long v = 0;
    if (!ozmCli::ToolArguments::toWhole(text, v) || v < lo || v > hi) return false;
    value = v;
    return true;
}

// The static volume as FILE.mhd and FILE.raw, float32, values mapped onto [0, 1].
bool writeMetaImage(const std::string& header, int size)
{
    const std::string suffix = ".mhd";
    if (header.size() <= suffix.size() ||
        header.compare(header.size() - suffix.size(), suffix.size(), suffix) != 0) {
        std::cerr << "velk-sample: " << header << " must end in .mhd\n";
        return false;
    }
    osg::ref_ptr<osg::Image> volume = ozmTools::SampleFlow::volume(size, 0.f);
    float* v = reinterpret_cast<float*>(volume->data());
    const std::size_t n = static_cast<std::size_t>(size) * size * size;
    const auto [lo, hi] = std::minmax_element(v, v + n);
    // lo and hi point into the array that the loop below overwrites, so minimum and range are
    // copied out first. With values from 0.2 to 1.2, 0.7 becomes 0.5. A constant volume gets range
    // 1 instead of a division by zero and turns into all zeros.
    const float min = *lo, range = *hi - *lo > 0.f ? *hi - *lo : 1.f;
    for (std::size_t i = 0; i < n; ++i)
        v[i] = (v[i] - min) / range;
    // "dir/flow.mhd" gives "dir/flow.raw", while the header names just "flow.raw", which MetaImage
    // readers look for beside the header; the pair can be moved together.
    const std::string raw = header.substr(0, header.size() - suffix.size()) + ".raw";
    std::ofstream data(raw, std::ios::binary);
    data.write(reinterpret_cast<const char*>(v), static_cast<std::streamsize>(n * sizeof(float)));
    std::ofstream text(header);
    text << "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
         << "DimSize = " << size << " " << size << " " << size << "\nElementSpacing = 1 1 1\n"
         << "ElementType = MET_FLOAT\nElementDataFile = " << std::filesystem::path(raw).filename().string()
         << "\n";
    if (!data || !text) {
        std::cerr << "velk-sample: cannot write " << header << "\n";
        return false;
    }
    std::cout << "velk-sample: " << header << ": " << size << "^3 float32 voxels in [0, 1]\n";
    return true;
}

struct SampleSettings
{
    std::string out;
    std::string kind; // static or series
    std::string metaImage;
    long size = 128;
    long steps = 32;
    bool bricks = false;
    ozmBricks::BrickCodec::Kind codec = ozmBricks::BrickCodec::Kind::Zfp;
    long threads = 0;
    std::string sizeText;
};

// An exit code when the program ends here (help, a usage error).
std::optional<int> readArguments(int argc, char** argv, SampleSettings& settings)
{
    ozmCli::ToolArguments args(argc, argv, "velk-sample", Usage);
    while (!args.atEnd()) {
        const std::string arg = args.next();
        if (ozmCli::ToolArguments::isHelp(arg)) return args.help();
        if (arg == "--metaimage") {
            if (!args.hasValue()) return args.usageError(arg + " needs a file name");
            settings.metaImage = args.value();
            continue;
        }
        if (arg == "--bricks") {
            settings.bricks = true;
            continue;
        }
        if (arg == "--codec") {
            if (!args.hasValue()) return args.usageError(arg + " needs a value");
            const std::string value = args.value();
            if (!ozmBricks::BrickCodec::fromName(value, settings.codec))
                return args.usageError("--codec must be zfp or zstd, not \"" + value + "\"");
            continue;
        }
        if (arg == "--threads") {
            if (!args.hasValue()) return args.usageError(arg + " needs a value");
            const std::string value = args.value();
            if (!parseCount(value, 1, 1024, settings.threads))
                return args.usageError("--threads must be a whole number from 1 to 1024, not \"" + value +
                                       "\"");
            continue;
        }
        if (arg == "--size" || arg == "--steps") {
            if (!args.hasValue()) return args.usageError(arg + " needs a value");
            const std::string value = args.value();
            if (arg == "--size") settings.sizeText = value;
            if (arg == "--size" && !parseCount(value, 4, 4096, settings.size)) {
                return args.usageError(std::string("--size must be a whole number from 4 to ") +
                                       (settings.bricks ? "4096" : "512") + ", not \"" + value + "\"");
            }
            if (arg == "--steps" && !parseCount(value, 2, 9999, settings.steps)) {
                return args.usageError("--steps must be a whole number from 2 to 9999, not \"" + value +
                                       "\"");
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return args.usageError("unknown option \"" + arg + "\"");
        } else if (settings.out.empty()) {
            settings.out = arg;
        } else if (settings.kind.empty()) {
            if (arg != "static" && arg != "series") {
                return args.usageError("the kind must be static or series, not \"" + arg + "\"");
            }
            settings.kind = arg;
        } else {
            return args.usageError("unexpected argument \"" + arg + "\"");
        }
    }
    if (!settings.metaImage.empty()) {
        if (!settings.out.empty()) return args.usageError("--metaimage writes no tree; give no directory");
    } else if (settings.out.empty()) {
        return args.usageError("no output directory given");
    }
    if (settings.kind.empty()) settings.kind = "static";
    if (settings.bricks && settings.kind != "static") return args.usageError("--bricks writes a static tree");
    if (settings.bricks && !settings.metaImage.empty())
        return args.usageError("--bricks writes a tree, not --metaimage");
    // Only a brick store holds a volume past what one image can.
    if (!settings.bricks && settings.size > 512)
        return args.usageError("--size must be a whole number from 4 to 512, not \"" + settings.sizeText +
                               "\"");
    return std::nullopt;
}

int writeTree(const SampleSettings& settings)
{
    const std::string& out = settings.out;
    const std::string& kind = settings.kind;
    const long size = settings.size;
    const long steps = settings.steps;
    const bool series = kind == "series";

    osg::setNotifyLevel(osg::WARN);
    ozmTools::DataTreeWriter writer(out, series);
    std::ostringstream description;
    description << "Sample data written by velk-sample: vorticity magnitude of two vortex rings in an\n"
                << "ABC flow, " << size << "^3 voxels";
    if (series) description << ", " << steps << " steps that loop";
    writer.setDescription(description.str());

    std::string error;
    if (!writer.prepare(error)) {
        std::cerr << "velk-sample: " << error << "\n";
        return 1;
    }
    const long count = series ? steps : 1;
    if (settings.bricks) {
        const int n = static_cast<int>(size);
        const int threads = static_cast<int>(settings.threads);
        ozmTools::BrickTreeWriter::Settings store;
        store.codec = ozmBricks::BrickCodec(settings.codec);
        store.threads = threads;
        const auto source = [n, threads](std::int64_t z0, std::int64_t planes, float* out, std::string&) {
            const std::int64_t plane = static_cast<std::int64_t>(n) * n;
            ozmBricks::BrickWorkers::run(planes, threads, [&](std::int64_t k) {
                ozmTools::SampleFlow::planes(n, 0.f, z0 + k, 1, out + k * plane);
            });
            return true;
        };
        if (!ozmTools::BrickTreeWriter::write(writer, {{n, n, n}}, source, store, error)) {
            std::cerr << "velk-sample: " << error << "\n";
            return 1;
        }
    }
    for (long k = 0; k < count && !settings.bricks; ++k) {
        const float t = series ? static_cast<float>(k) / static_cast<float>(steps) : 0.f;
        if (!writer.addVolume(*ozmTools::SampleFlow::volume(static_cast<int>(size), t), error)) {
            std::cerr << "velk-sample: " << error << "\n";
            return 1;
        }
    }
    if (!writer.finish(error)) {
        std::cerr << "velk-sample: " << error << "\n";
        return 1;
    }
    for (const std::string& name : writer.missingShaders()) {
        std::cerr << "velk-sample: warning: shader " << name << " not found in "
                  << ozmTools::DataTreeWriter::defaultShaderDir() << "; copy it into " << writer.dataRoot()
                  << "/shader before starting the viewer\n";
    }
    std::cout << "velk-sample: " << kind << " tree in " << out << ": " << count << " step"
              << (count == 1 ? "" : "s") << " of " << size << "^3 voxels, data range [" << writer.dataMin()
              << ", " << writer.dataMax() << "]\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    SampleSettings settings;
    if (const std::optional<int> exitCode = readArguments(argc, argv, settings)) return *exitCode;
    if (!settings.metaImage.empty())
        return writeMetaImage(settings.metaImage, static_cast<int>(settings.size)) ? 0 : 1;
    return writeTree(settings);
}
