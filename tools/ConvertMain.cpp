// velk-convert: turns volume files (NRRD, MetaImage, netCDF, .osgb, ...) into a data tree
// that the viewer opens with FARROW_FILE_PATH=OUT_TREE.
#include "tools/VolumeConverter.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>

#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const Usage =
    "usage: velk-convert OUT_TREE FILE... [--var NAME]\n"
    "  One file makes a static tree, several make a time series in the given order\n"
    "  (all of one size and type). A netCDF variable with a time dimension gives one\n"
    "  step per time index.\n"
    "  Inputs: .nrrd/.nhdr, .mha/.mhd, netCDF, .osgb and the other 3D images osgDB reads.\n"
    "  --var NAME  the netCDF variable (needed when a file holds several volumes)\n";

int usageError(const std::string& why)
{
    std::cerr << "velk-convert: " << why << "\n" << Usage;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string out;
    std::string variable;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << Usage;
            return 0;
        }
        if (arg == "--var") {
            if (i + 1 >= argc || std::string(argv[i + 1]).empty())
                return usageError("--var needs a variable name");
            variable = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option \"" + arg + "\"");
        } else if (out.empty()) {
            out = arg;
        } else {
            files.push_back(arg);
        }
    }
    if (out.empty()) return usageError("no output tree given");
    if (files.empty()) return usageError("no input file given");

    // The readers' own WARN lines repeat what the error message says; keep the terminal tidy.
    osg::setNotifyLevel(osg::FATAL);

    ozmTools::VolumeConverter converter(out);
    converter.setVariable(variable);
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
    std::string error;
    if (!converter.convert(files, error)) {
        if (tty) std::cout << "\n";
        std::cerr << "velk-convert: " << error << "\n";
        return 1;
    }

    const ozmTools::DataTreeWriter& w = converter.writer();
    const auto d = w.dimensions();
    std::cout << "velk-convert: " << (w.stepCount() > 1 ? "series" : "static") << " tree in " << out << ": "
              << w.stepCount() << " step" << (w.stepCount() == 1 ? "" : "s") << " of " << d[0] << "x" << d[1]
              << "x" << d[2] << " voxels, data range [" << w.dataMin() << ", " << w.dataMax() << "]";
    if (w.maskedCount() > 0) std::cout << ", " << w.maskedCount() << " masked points";
    std::cout << "\n";
    if (converter.channelsCombined() > 0) {
        std::cout << "velk-convert: " << converter.channelsCombined()
                  << "-channel data were converted to their magnitude\n";
    }
    for (const std::string& name : w.missingShaders()) {
        std::cerr << "velk-convert: warning: shader " << name << " not found in "
                  << ozmTools::DataTreeWriter::defaultShaderDir() << "; copy it into " << w.dataRoot()
                  << "/shader before starting the viewer\n";
    }
    return 0;
}
