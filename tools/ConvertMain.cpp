// velk-convert: turns volume files (NRRD, MetaImage, netCDF, .osgb, ...) into a data tree
// that the viewer opens with FARROW_FILE_PATH=OUT_TREE.
#include "cli/ToolArguments.h"
#include "convert/BrickTreeWriter.h"
#include "convert/VolumeConverter.h"
#include "flow/FlowQuantity.h"
#include "readers/RawVolumeSlabs.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the signal handler's flag
volatile std::sig_atomic_t g_interrupted = 0;

// The first Ctrl+C stops the conversion between two steps (the old tree stays, the new one is
// removed); a second one ends the program at once.
void onInterrupt(int signal)
{
    // The converter is given this flag's address in main, which is how a running conversion learns
    // of the signal. Main reads it once more to choose the exit code.
    g_interrupted = 1;
    // Only the signal that arrived goes back to its default action: after a Ctrl+C, a first
    // SIGTERM still comes through this handler.
    std::signal(signal, SIG_DFL);
}

// Where the writer builds a tree beside OUT_TREE/osgVelk, and where the old tree goes once the
// new one is in: a run that is killed, or an old tree another user owns, leaves one behind.
const char* const HiddenTreePrefix = ".osgVelk-new-";

// Gives the owner the right to remove a replaced tree that was made read-only: each folder is
// opened to its owner before the walk goes into it.
void makeRemovable(const fs::path& tree)
{
    std::error_code ec;
    if (fs::symlink_status(tree, ec).type() != fs::file_type::directory) return;
    fs::permissions(tree, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->symlink_status(ec).type() == fs::file_type::directory)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        ec.clear();
    }
}

// Removes the hidden trees in `out`; only called while no other run writes there.
void removeHiddenTrees(const std::string& out)
{
    std::error_code ec;
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (path.filename().string().rfind(HiddenTreePrefix, 0) != 0) continue;
        std::error_code removeError;
        makeRemovable(path);
        fs::remove_all(path, removeError);
        if (removeError) {
            std::cerr << "velk-convert: warning: cannot remove the replaced tree left in " << path.string()
                      << ": " << removeError.message() << "\n";
        }
    }
}

// Runs in one OUT_TREE share a lock on it while they convert; hidden trees are removed only
// under the exclusive lock, so the tree another run is building is never taken for a leftover.
// -1 when OUT_TREE does not exist (yet).
int lockTree(const std::string& out)
{
    const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) removeHiddenTrees(out);
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {}
    return fd;
}

// After a run: the old tree a replacement could not remove goes now, unless another run is busy.
void unlockTree(const std::string& out, int fd)
{
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) removeHiddenTrees(out);
    ::close(fd);
}

const char* const Usage =
    "usage: velk-convert OUT_TREE FILE... [--var NAME] [--max-size N] [--vertical-exaggeration F]\n"
    "         [--vector U,V,W | --vector-files] [--derive NAME[,NAME...]]\n"
    "                    [--raw WxHxD:TYPE[:little|big] [--raw-skip BYTES] [--raw-spacing X,Y,Z]]\n"
    "  One file makes a static tree, several make a time series in the given order\n"
    "  (all of one size and type). A netCDF variable with a time dimension gives one\n"
    "  step per time index.\n"
    "  Inputs: .nrrd/.nhdr, .mha/.mhd, .nii, netCDF, VTK images (.vti, legacy .vtk), HDF5,\n"
    "  XDMF, .osgb and the other 3D images osgDB reads, the first four and .osgb also gzipped\n"
    "  (.nii.gz). A VTK collection (.pvd) is the series of its data sets, in the order of\n"
    "  their timestep values, which are kept as the steps' times.\n"
    "  The voxel spacing and axis directions of the files are kept: the box has the data's\n"
    "  proportions and up is up. Uneven netCDF coordinates are resampled onto an even grid.\n"
    "  --var NAME  the netCDF variable or the VTK point data array (needed when a file\n"
    "              holds several volumes; GROUP/NAME for one in a netCDF-4 group)\n"
    "  --max-size N  at most N points along an axis resampled from uneven coordinates\n"
    "                (2 to 4096, default 1024, and at most 1 GiB of floats in all;\n"
    "                given, only N limits them)\n"
    "  --vertical-exaggeration F  factor on the z spacing (default: 1, or one that shows\n"
    "                the depth of a longitude/latitude/depth grid)\n"
    "  --vector U,V,W  the netCDF variables of a velocity field's three components\n"
    "  --vector-files  the files are a velocity field's components, three per step (u, v, w)\n"
    "  --derive NAMES  quantities of the velocity field (given by --vector, --vector-files or\n"
    "                files of three channels): speed, u, v, w, vorticity, helicity,\n"
    "                divergence, q-criterion, lambda2 (default speed); several make a tree\n"
    "                each, in OUT_TREE/NAME\n"
    "  --bricks      write one raw NRRD or MetaImage volume of any size as a brick store,\n"
    "                read a slab at a time\n"
    "  --codec C     the brick store's codec: zfp (default) or zstd\n"
    "  HDF5: FILE.h5:/GROUP/DATASET (or --var /GROUP/DATASET) picks a dataset of three\n"
    "        dimensions; XDMF (.xmf, .xdmf): a uniform grid or a temporal collection of\n"
    "        them over HDF5 datasets (--var NAME picks the attribute).\n"
    "  --raw WxHxD:TYPE[:little|big]  read every FILE as a bare array (x fastest; TYPE\n"
    "              int8, uint8, int16, uint16, int32, uint32, float32 or float64)\n"
    "  --raw-skip BYTES  bytes before the array (a header of its own), default 0\n"
    "  --raw-spacing X,Y,Z  voxel spacing of the raw array, default 1,1,1\n";

struct ConvertSettings
{
    std::string out;
    std::string variable;
    ozmIO::RawLayout raw;
    bool rawOptions = false; // --raw-skip or --raw-spacing, which need --raw
    std::vector<std::string> files;
    unsigned int maxSize = 1024;
    bool maxSizeGiven = false; // lifts the limit on the resampled volume's bytes
    float exaggeration = 0.f;  // 0: as the grid asks for
    std::vector<std::string> vector;
    bool vectorFiles = false;
    std::vector<ozmFlow::FlowQuantity::Kind> derived;
    bool bricks = false;
    ozmBricks::BrickCodec::Kind codec = ozmBricks::BrickCodec::Kind::Zfp;
};

// "a,b,c": the three names, none empty.
bool splitComponents(const std::string& text, std::vector<std::string>& names)
{
    names.clear();
    std::istringstream in(text);
    std::string name;
    while (std::getline(in, name, ','))
        names.push_back(name);
    if (!text.empty() && text.back() == ',') names.emplace_back();
    return names.size() == 3 &&
           std::all_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty(); });
}

// An exit code when the program ends here (help, a usage error).
std::optional<int> readArguments(int argc, char** argv, ConvertSettings& settings)
{
    ozmCli::ToolArguments args(argc, argv, "velk-convert", Usage);
    while (!args.atEnd()) {
        const std::string arg = args.next();
        if (ozmCli::ToolArguments::isHelp(arg)) return args.help();
        if (arg == "--bricks") {
            settings.bricks = true;
        } else if (arg == "--codec") {
            if (!args.hasValue()) return args.usageError("--codec needs a value");
            const std::string value = args.value();
            if (!ozmBricks::BrickCodec::fromName(value, settings.codec))
                return args.usageError("--codec must be zfp or zstd, not \"" + value + "\"");
        } else if (arg == "--var") {
            if (!args.hasValue()) return args.usageError("--var needs a variable name");
            settings.variable = args.value();
            if (settings.variable.empty()) return args.usageError("--var needs a variable name");
        } else if (arg == "--max-size" || arg == "--vertical-exaggeration") {
            if (!args.hasValue()) return args.usageError(arg + " needs a value");
            const std::string value = args.value();
            double v = 0.0;
            const bool number = ozmCli::ToolArguments::toReal(value, v);
            if (arg == "--max-size") {
                if (!number || v != std::floor(v) || v < 2 || v > 4096)
                    return args.usageError("--max-size must be a whole number from 2 to 4096, not \"" +
                                           value + "\"");
                settings.maxSize = static_cast<unsigned int>(v);
                settings.maxSizeGiven = true;
            } else {
                if (!number || !(v > 0.0) || !std::isfinite(v) || v > 1e6)
                    return args.usageError("--vertical-exaggeration must be a positive number, not \"" +
                                           value + "\"");
                // As a float it would be 0 (or lose its precision below FLT_MIN), which means
                // "automatic".
                if (static_cast<float>(v) < FLT_MIN) {
                    std::ostringstream why;
                    why << "--vertical-exaggeration \"" << value
                        << "\" is too small for a float; the smallest is " << FLT_MIN;
                    return args.usageError(why.str());
                }
                settings.exaggeration = static_cast<float>(v);
            }
        } else if (arg == "--vector") {
            if (!args.hasValue()) return args.usageError("--vector needs three variable names, U,V,W");
            const std::string value = args.value();
            if (!splitComponents(value, settings.vector))
                return args.usageError("--vector needs three variable names, U,V,W, not \"" + value + "\"");
        } else if (arg == "--vector-files") {
            settings.vectorFiles = true;
        } else if (arg == "--derive") {
            if (!args.hasValue()) return args.usageError("--derive needs a quantity name");
            std::string why;
            if (!ozmFlow::FlowQuantity::parseList(args.value(), settings.derived, why))
                return args.usageError("--derive: " + why);
        } else if (arg == "--raw" || arg == "--raw-skip" || arg == "--raw-spacing") {
            if (!args.hasValue()) return args.usageError(arg + " needs a value");
            const std::string value = args.value();
            std::string why;
            const bool good = arg == "--raw"        ? settings.raw.parse(value, why)
                              : arg == "--raw-skip" ? settings.raw.parseSkip(value, why)
                                                    : settings.raw.parseSpacing(value, why);
            if (!good) return args.usageError(arg + ": " + why);
            settings.rawOptions = settings.rawOptions || arg != "--raw";
        } else if (arg.size() > 1 && arg[0] == '-') {
            return args.usageError("unknown option \"" + arg + "\"");
        } else if (settings.out.empty()) {
            settings.out = arg;
        } else {
            settings.files.push_back(arg);
        }
    }
    if (settings.out.empty()) return args.usageError("no output tree given");
    if (settings.files.empty()) return args.usageError("no input file given");
    if (!settings.vector.empty() && settings.vectorFiles)
        return args.usageError("--vector names netCDF variables, --vector-files takes files: not both");
    if (!settings.variable.empty() && (!settings.vector.empty() || settings.vectorFiles))
        return args.usageError(
            "--var picks one variable; a velocity field is given by --vector or --vector-files");
    if (settings.bricks && settings.files.size() != 1) return args.usageError("--bricks converts one file");
    if (settings.bricks && (!settings.vector.empty() || settings.vectorFiles || !settings.variable.empty()))
        return args.usageError("--bricks converts one raw volume: no --var, --vector or --vector-files");
    if (settings.rawOptions && !settings.raw.isSet())
        return args.usageError("--raw-skip and --raw-spacing need --raw WxHxD:TYPE");
    if (settings.raw.isSet() && (settings.bricks || !settings.vector.empty() || settings.vectorFiles))
        return args.usageError("--raw reads scalar arrays: not with --bricks, --vector or --vector-files");
    return std::nullopt;
}

// One raw volume into a tree whose static volume is a brick store, read a slab at a time.
int convertToBricks(const ConvertSettings& settings)
{
    const std::string& out = settings.out;
    const std::string& file = settings.files.front();
    std::string error;
    ozmIO::RawVolumeSlabs slabs;
    if (!slabs.open(file, error)) {
        std::cerr << "velk-convert: " << file << ": " << error << "\n";
        return 1;
    }
    const ozmIO::VolumeHeader& h = slabs.header();
    if (h.dims[0] > 0x7fffffffu || h.dims[1] > 0x7fffffffu || h.dims[2] > 0x7fffffffu) {
        std::cerr << "velk-convert: " << file << ": more than 2147483647 voxels along an axis\n";
        return 1;
    }
    const std::array<int, 3> dims{
        {static_cast<int>(h.dims[0]), static_cast<int>(h.dims[1]), static_cast<int>(h.dims[2])}};
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::signal(SIGHUP, onInterrupt);
    const bool madeRoot = ::mkdir(out.c_str(), 0777) == 0;
    const int lock = lockTree(out);
    bool done = false;
    {
        ozmTools::DataTreeWriter writer(out, false);
        if (h.hasSpacing) writer.setSpacing(osg::Vec3d(h.spacing[0], h.spacing[1], h.spacing[2]));
        if (settings.exaggeration > 0.f) writer.setVerticalExaggeration(settings.exaggeration);
        writer.setDescription("Converted by velk-convert --bricks from " +
                              ozmTools::DataTreeWriter::commentText(file));
        ozmTools::BrickTreeWriter::Settings store;
        store.codec = ozmBricks::BrickCodec(settings.codec);
        const auto source = [&slabs](std::int64_t z0, std::int64_t count, float* values, std::string& why) {
            if (g_interrupted) {
                why = "interrupted";
                return false;
            }
            return slabs.read(static_cast<std::uint64_t>(z0), static_cast<std::uint64_t>(count), values, why);
        };
        done = writer.prepare(error) &&
               ozmTools::BrickTreeWriter::write(writer, dims, source, store, error) && writer.finish(error);
        if (done) {
            std::cout << "velk-convert: static tree in " << out << ": a brick store of " << dims[0] << "x"
                      << dims[1] << "x" << dims[2] << " voxels, data range [" << writer.dataMin() << ", "
                      << writer.dataMax() << "]";
            if (writer.maskedCount() > 0) std::cout << ", " << writer.maskedCount() << " masked points";
            std::cout << "\n";
        }
    }
    unlockTree(out, lock);
    if (!done) {
        if (madeRoot) ::rmdir(out.c_str());
        std::cerr << "velk-convert: " << file << ": " << error << "\n";
        return g_interrupted ? 130 : 1;
    }
    return 0;
}

int convert(const ConvertSettings& settings)
{
    const std::string& out = settings.out;
    // The readers' own WARN lines repeat what the error message says; keep the terminal tidy.
    osg::setNotifyLevel(osg::FATAL);

    ozmTools::VolumeConverter converter(out);
    converter.setVariable(settings.variable);
    converter.setRawLayout(settings.raw);
    converter.setMaxSize(settings.maxSize);
    if (settings.maxSizeGiven) converter.setResampleBudget(0);
    converter.setVerticalExaggeration(settings.exaggeration);
    converter.setVectorVariables(settings.vector);
    converter.setVectorFiles(settings.vectorFiles);
    converter.setDerived(settings.derived);
    converter.setCancelFlag(&g_interrupted);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    // A closed terminal stops the run as cleanly.
    std::signal(SIGHUP, onInterrupt);
    const bool tty = isatty(STDOUT_FILENO) == 1;
    if (tty) {
        converter.setProgress([](unsigned int done, unsigned int total, const std::string& file) {
            std::string line = "\rvelk-convert: step " + std::to_string(done + (done < total ? 1 : 0)) + "/" +
                               std::to_string(total);
            if (!file.empty()) line += "  " + osgDB::getSimpleFileName(file);
            if (line.size() > 79) line = line.substr(0, 76) + "...";
            std::cout << line << std::string(80 - line.size(), ' ') << std::flush;
            if (done == total) std::cout << "\r" << std::string(80, ' ') << "\r" << std::flush;
        });
    }
    // The tree's folder is made first so that runs into it can take the lock; it goes again
    // when it stays empty.
    const bool madeRoot = ::mkdir(out.c_str(), 0777) == 0;
    const int lock = lockTree(out);
    std::string error;
    const bool converted = converter.convert(settings.files, error);
    unlockTree(out, lock);
    if (!converted) {
        if (madeRoot) ::rmdir(out.c_str());
        if (tty) std::cout << "\n";
        std::cerr << "velk-convert: " << error << "\n";
        return g_interrupted ? 130 : 1;
    }

    // One line per tree: a derived quantity's names its tree, the quantity and its units.
    for (std::size_t tree = 0; tree < converter.treeCount(); ++tree) {
        const ozmTools::DataTreeWriter& w = converter.writer(tree);
        const auto d = w.dimensions();
        const bool derived = tree < converter.derived().size();
        const std::string root =
            derived && converter.treeCount() > 1
                ? (fs::path(out) / ozmFlow::FlowQuantity::name(converter.derived()[tree])).string()
                : out;
        std::cout << "velk-convert: " << (w.stepCount() > 1 ? "series" : "static") << " tree in " << root
                  << ": " << w.stepCount() << " step" << (w.stepCount() == 1 ? "" : "s") << " of " << d[0]
                  << "x" << d[1] << "x" << d[2] << " voxels";
        const osg::Vec3d& s = w.spacing();
        if (s != osg::Vec3d(1.0, 1.0, 1.0)) std::cout << " of " << s.x() << " x " << s.y() << " x " << s.z();
        if (derived) std::cout << ", " << ozmFlow::FlowQuantity::name(converter.derived()[tree]);
        std::cout << ", data range [" << w.dataMin() << ", " << w.dataMax() << "]";
        if (derived && !converter.derivedUnits(tree).empty())
            std::cout << " " << converter.derivedUnits(tree);
        if (w.maskedCount() > 0) std::cout << ", " << w.maskedCount() << " masked points";
        std::cout << "\n";
    }
    if (!converter.stepTimes().empty()) {
        const std::string& units = converter.stepTimeUnits();
        std::cout << "velk-convert: times of the steps" << (units.empty() ? "" : " (" + units + ")") << ":";
        for (double t : converter.stepTimes())
            std::cout << " " << t;
        std::cout << " (the tree's step times)\n";
    }
    for (const std::string& line : converter.notes())
        std::cout << "velk-convert: " << line << "\n";
    if (converter.channelsCombined() > 0) {
        std::cout << "velk-convert: " << converter.channelsCombined()
                  << "-channel data were converted to their magnitude\n";
    }
    for (const std::string& line : converter.warnings())
        std::cerr << "velk-convert: warning: " << line << "\n";
    for (std::size_t tree = 0; tree < converter.treeCount(); ++tree) {
        const ozmTools::DataTreeWriter& w = converter.writer(tree);
        for (const std::string& name : w.missingShaders()) {
            std::cerr << "velk-convert: warning: shader " << name << " not found in "
                      << ozmTools::DataTreeWriter::defaultShaderDir() << "; copy it into " << w.dataRoot()
                      << "/shader before starting the viewer\n";
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ConvertSettings settings;
    if (const std::optional<int> exitCode = readArguments(argc, argv, settings)) return *exitCode;
    return settings.bricks ? convertToBricks(settings) : convert(settings);
}
