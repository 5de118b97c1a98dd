// A conversion's progress on the terminal: one line written over, with the step, the share done
// and the file, cut to the terminal's width, cleared at the end; nothing at all into a file.
#include "shell/TerminalProgress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using ozmGUI::TerminalProgress;

namespace {

// The line as the terminal shows it last: what follows the last carriage return, without the
// padding.
std::string shownLine(const std::string& written)
{
    std::string line = written.substr(written.find_last_of('\r') + 1);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

} // namespace

TEST(TerminalProgressTest, OneLineWrittenOverThenCleared)
{
    std::ostringstream out;
    TerminalProgress progress(out, true);
    progress.update(0, 32, "flow_0001.nrrd");
    EXPECT_EQ(shownLine(out.str()), "velk: converting step 1/32 (0 %)  flow_0001.nrrd");
    progress.update(3, 32, "flow_0004.nrrd");
    EXPECT_EQ(shownLine(out.str()), "velk: converting step 4/32 (9 %)  flow_0004.nrrd");
    progress.update(32, 32, "");
    EXPECT_EQ(shownLine(out.str()), "velk: converting step 32/32 (100 %)");
    // No line of its own: each update starts at the line's beginning.
    EXPECT_EQ(out.str().find('\n'), std::string::npos);
    progress.finish();
    EXPECT_EQ(shownLine(out.str()), "");
    EXPECT_EQ(out.str().back(), '\r');
    // Finishing again writes nothing more.
    const std::size_t size = out.str().size();
    progress.finish();
    EXPECT_EQ(out.str().size(), size);
}

TEST(TerminalProgressTest, ALongFileNameIsCutToTheWidth)
{
    std::ostringstream out;
    TerminalProgress progress(out, true);
    progress.update(0, 1, std::string(200, 'a') + ".nii.gz");
    const std::string written = out.str();
    EXPECT_EQ(written.size(), 1 + TerminalProgress::kWidth);
    EXPECT_EQ(shownLine(written).substr(TerminalProgress::kWidth - 3), "...");
}

TEST(TerminalProgressTest, NothingIntoAFileOrAPipe)
{
    std::ostringstream out;
    TerminalProgress progress(out, false);
    progress.update(0, 2, "a.nrrd");
    progress.update(2, 2, "");
    progress.finish();
    EXPECT_TRUE(out.str().empty());
}
