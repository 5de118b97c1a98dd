// The netCDF source's list of volume variables (what the window offers to choose from), and
// HDF5 keeping its error stack off the terminal in whichever thread reads a netCDF-4 file.
#include "NetCdfFixture.h"
#include "ToolProcess.h"

#include "convert/NetCdfVolumeSource.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using ozmTools::NetCdfVolumeSource;
using velktest::NetCdfFixture;
using velktest::TempDir;

namespace {

// Two volumes (one with time, one without) beside coordinate variables, which are no volumes.
void writeTwoVolumes(const std::string& path)
{
    const std::size_t steps = 2, nz = 3, ny = 4, nx = 5;
    NetCdfFixture::Variable temperature{"temp", true, NC_FLOAT,
                                        std::vector<double>(steps * nz * ny * nx, 1.0)};
    temperature.longName = "sea water temperature";
    temperature.units = "degC";
    NetCdfFixture::Variable salinity{"salt", false, NC_SHORT, std::vector<double>(nz * ny * nx, 35.0)};
    salinity.units = "psu";
    NetCdfFixture::write(path, int(steps), int(nz), int(ny), int(nx), {temperature, salinity},
                         {{"z", {0.0, 10.0, 20.0}, "m", "down"}});
}

// What the calling thread writes to the standard error while `run` runs.
std::string standardErrorOf(const std::function<void()>& run, const std::string& scratch)
{
    std::fflush(stderr);
    const int saved = dup(2);
    std::FILE* file = std::fopen(scratch.c_str(), "w");
    dup2(fileno(file), 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(file);
    std::ifstream in(scratch);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(NetCdfVolumeSourceTest, ListsEachVolumeVariableWithItsDimensionsAndDescription)
{
    TempDir dir;
    writeTwoVolumes(dir / "two.nc");
    std::vector<NetCdfVolumeSource::VolumeVariable> variables;
    std::string error;
    ASSERT_TRUE(NetCdfVolumeSource::listVolumeVariables(dir / "two.nc", variables, error)) << error;
    ASSERT_EQ(variables.size(), 2u);
    EXPECT_EQ(variables[0].name, "temp");
    using Dimensions = std::vector<std::pair<std::string, std::size_t>>;
    EXPECT_EQ(variables[0].dimensions, (Dimensions{{"time", 2}, {"z", 3}, {"y", 4}, {"x", 5}}));
    EXPECT_EQ(variables[0].longName, "sea water temperature");
    EXPECT_EQ(variables[0].units, "degC");
    EXPECT_EQ(variables[1].name, "salt");
    EXPECT_EQ(variables[1].dimensions, (Dimensions{{"z", 3}, {"y", 4}, {"x", 5}}));
    EXPECT_EQ(variables[1].longName, "");
    EXPECT_EQ(variables[1].units, "psu");

    // Without a name the source still asks for one, naming the same two; each listed name opens.
    NetCdfVolumeSource source;
    EXPECT_FALSE(source.open(dir / "two.nc", "", error));
    EXPECT_EQ(error, "several volume variables (temp, salt): choose one with --var NAME");
    for (const auto& variable : variables) {
        ASSERT_TRUE(source.open(dir / "two.nc", variable.name, error)) << error;
        EXPECT_EQ(source.variableName(), variable.name);
    }
    EXPECT_EQ(source.stepCount(), 1u);
}

TEST(NetCdfVolumeSourceTest, AFileThatIsNoNetCdfListsNothing)
{
    TempDir dir;
    std::ofstream(dir / "text.nc") << "no netCDF here";
    std::vector<NetCdfVolumeSource::VolumeVariable> variables(1);
    std::string error;
    EXPECT_FALSE(NetCdfVolumeSource::listVolumeVariables(dir / "text.nc", variables, error));
    EXPECT_TRUE(variables.empty());
    EXPECT_FALSE(error.empty());
}

// A netCDF-4 file cut short fails to open with our reason, and HDF5 prints nothing, in a
// thread of its own as the window's converter runs (the setting is per thread).
TEST(NetCdfVolumeSourceTest, HdfFailuresPrintNothingInAnyThread)
{
    TempDir dir;
    writeTwoVolumes(dir / "two.nc");
    fs::resize_file(dir / "two.nc", fs::file_size(dir / "two.nc") / 2);
    std::string openError, listError;
    bool opened = true, listed = true;
    const std::string printed = standardErrorOf(
        [&] {
            std::thread worker([&] {
                NetCdfVolumeSource source;
                opened = source.open(dir / "two.nc", "temp", openError);
                std::vector<NetCdfVolumeSource::VolumeVariable> variables;
                listed = NetCdfVolumeSource::listVolumeVariables(dir / "two.nc", variables, listError);
            });
            worker.join();
        },
        dir / "stderr.txt");
    EXPECT_FALSE(opened);
    EXPECT_FALSE(listed);
    EXPECT_EQ(openError.rfind("cannot open as netCDF: ", 0), 0u) << openError;
    EXPECT_EQ(printed, "");
}
