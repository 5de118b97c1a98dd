// The benchmark and soak programs on arguments that used to read without end, crash or end
// with exit code 0 after doing nothing: each is refused at once, with the reason.
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using velktest::TempDir;
using velktest::ToolProcess;

namespace {

// One row of the table below: a program, its arguments and the refusal expected from it. A new
// case needs only a new row, since the test body holds nothing that belongs to a single tool.
struct BadArgument
{
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* tool;
    std::vector<std::string> args; // {tree} is a sample tree, {dir} a scratch folder
    // In the rows below, 1 goes with a file or folder that cannot be used and 2 with a size out of
    // range.
    int exitCode;
    // Only a piece of the output has to match, and stdout and stderr are searched together.
    const char* message;
};

class ToolArguments : public ::testing::TestWithParam<BadArgument>
{
};

TEST_P(ToolArguments, AreRefusedAtOnce)
{
    const BadArgument& c = GetParam();
    // Looks in the same place as ToolProcess::run, so a tool left out of the build skips its
    // cases. Without this check the shell's own exit code for a missing command would be compared
    // with the expected one.
    if (!std::filesystem::exists(
            std::string(std::getenv("VELK_BINARY_DIR") ? std::getenv("VELK_BINARY_DIR") : ".") + "/" +
            c.tool))
        GTEST_SKIP() << c.tool << " is not built";
    TempDir dir;
    const auto sample =
        ToolProcess::run("velk-sample", {dir / "tree", "series", "--size", "8", "--steps", "2"});
    ASSERT_EQ(sample.exitCode, 0) << sample.output;
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A tool
    // that opens it without looking at the file type first would hang.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The temporary stream is destroyed at the end of this statement, so its three bytes are on
    // disk before the tool starts. They are the 3 in the expected "not 3".
    std::ofstream(dir / "short.tf") << "abc";
    std::vector<std::string> args;
    // Taken by copy, because the markers are replaced in place and the row itself is const.
    for (std::string a : c.args) {
        for (const char* marker : {"{tree}", "{dir}"}) {
            const std::size_t at = a.find(marker);
            // Only the first occurrence of each marker is replaced. The letter after the brace
            // tells the two apart: "{dir}/fifo" becomes the scratch path followed by "/fifo".
            if (at != std::string::npos)
                a.replace(at, std::string(marker).size(), marker[1] == 't' ? dir / "tree" : dir.path());
        }
        args.push_back(a);
    }
    // `timeout`: a read without end fails the test instead of hanging it.
    const auto run = ToolProcess::run(c.tool, args, "timeout 60 ");
    // When the limit strikes, `timeout` exits with 124, which no row expects, so a hang shows up
    // here as a wrong exit code.
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolArguments,
                         ::testing::Values(BadArgument{"BenchTableFromFifo",
                                                       "velk-bench-render",
                                                       {"{tree}", "--tf", "{dir}/fifo"},
                                                       1,
                                                       "fifo is not a regular file"},
                                           BadArgument{"BenchTableFromDevice",
                                                       "velk-bench-render",
                                                       {"{tree}", "--tf", "/dev/zero"},
                                                       1,
                                                       "/dev/zero is not a regular file"},
                                           BadArgument{"BenchTableTooShort",
                                                       "velk-bench-render",
                                                       {"{tree}", "--tf", "{dir}/short.tf"},
                                                       1,
                                                       "must hold exactly 2048 bytes, not 3"},
                                           BadArgument{"BenchSaveIntoMissingFolder",
                                                       "velk-bench-render",
                                                       {"{tree}", "--save", "{dir}/none/a.png"},
                                                       1,
                                                       "cannot write \""},
                                           BadArgument{"BenchUnknownPreset",
                                                       "velk-bench-render",
                                                       {"{tree}", "--preset", "top"},
                                                       2,
                                                       "NAME: +x, -x, +y, -y, +z, -z or iso"},
                                           BadArgument{"BenchPresetAndView",
                                                       "velk-bench-render",
                                                       {"{tree}", "--preset", "+x", "--view", "10,20"},
                                                       2,
                                                       "[--view AZ,EL | --preset NAME] [--ortho]"},
                                           BadArgument{
                                               "BenchHugeSize",
                                               "velk-bench-render",
                                               {"{tree}", "--size", "100000x100000"},
                                               2,
                                               "the size must be from 1x1 to 8192x8192, not 100000x100000"},
                                           BadArgument{"BenchClipBoxInsideOut",
                                                       "velk-bench-render",
                                                       {"{tree}", "--clip", "0.6,0.4,0,1,0,1"},
                                                       2,
                                                       "--clip X0,X1,Y0,Y1,Z0,Z1"},
                                           BadArgument{"BenchClipBoxOutsideTheVolume",
                                                       "velk-bench-render",
                                                       {"{tree}", "--clip", "0,1.5,0,1,0,1"},
                                                       2,
                                                       "--clip X0,X1,Y0,Y1,Z0,Z1"},
                                           BadArgument{"BenchClipPlaneWithoutNormal",
                                                       "velk-bench-render",
                                                       {"{tree}", "--clip-plane", "0,0,0,0.1"},
                                                       2,
                                                       "--clip-plane NX,NY,NZ,D"},
                                           BadArgument{"BenchSliceOfNoAxis",
                                                       "velk-bench-render",
                                                       {"{tree}", "--slice", "w,3"},
                                                       2,
                                                       "[--slice AXIS,INDEX]... [--slices-only]"},
                                           BadArgument{"BenchSliceAtNegativeIndex",
                                                       "velk-bench-render",
                                                       {"{tree}", "--slice", "x,-1"},
                                                       2,
                                                       "[--slice AXIS,INDEX]... [--slices-only]"},
                                           BadArgument{"SoakHugeSize",
                                                       "velk-soak",
                                                       {"{tree}", "--size", "100000x100000"},
                                                       2,
                                                       "the size must be from 1x1 to 8192x8192"},
                                           BadArgument{"SoakPictureIntoMissingFolder",
                                                       "velk-soak",
                                                       {"{tree}", "--png", "{dir}/none/a.png"},
                                                       1,
                                                       "no folder"},
                                           BadArgument{"StreamPictureIntoMissingFolder",
                                                       "velk-bench-stream",
                                                       {"{tree}", "--png", "{dir}/none/a.png"},
                                                       1,
                                                       "no writable folder"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
