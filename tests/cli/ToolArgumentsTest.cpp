// The programs' shared command-line reading: arguments taken in order with their values, numbers
// and sizes that must fill the whole argument, and the messages a reading ends with.
#include "cli/ToolArguments.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using ozmCli::ToolArguments;

namespace {

// Catches what is written to one of the standard streams while it lives.
class StreamCapture
{
public:
    explicit StreamCapture(std::ostream& stream) : _stream(stream), _old(stream.rdbuf(_text.rdbuf())) {}
    ~StreamCapture() { _stream.rdbuf(_old); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    std::string text() const { return _text.str(); }

private:
    std::ostream& _stream;
    std::ostringstream _text;
    std::streambuf* _old;
};

TEST(ToolArguments, ReadsTheArgumentsInOrderAfterTheProgram)
{
    const char* argv[] = {"velk-x", "OUT", "--size", "8", "--steps"};
    ToolArguments args(5, argv, "velk-x", "usage\n");
    ASSERT_FALSE(args.atEnd());
    EXPECT_EQ(args.next(), "OUT");
    EXPECT_EQ(args.next(), "--size");
    ASSERT_TRUE(args.hasValue());
    EXPECT_EQ(args.value(), "8");
    EXPECT_EQ(args.next(), "--steps");
    EXPECT_FALSE(args.hasValue());
    EXPECT_TRUE(args.atEnd());
}

TEST(ToolArguments, ProgramAloneHasNoArguments)
{
    const char* argv[] = {"velk-x"};
    const ToolArguments args(1, argv, "velk-x", "usage\n");
    EXPECT_TRUE(args.atEnd());
    EXPECT_FALSE(args.hasValue());
}

TEST(ToolArguments, KnowsTheHelpOptions)
{
    EXPECT_TRUE(ToolArguments::isHelp("-h"));
    EXPECT_TRUE(ToolArguments::isHelp("--help"));
    EXPECT_FALSE(ToolArguments::isHelp("-help"));
    EXPECT_FALSE(ToolArguments::isHelp("--h"));
}

struct NumberCase
{
    const char* text;
    bool whole; // read by toWhole
    long wholeValue;
    bool real; // read by toReal
    double realValue;
};

class ToolArgumentNumbers : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(ToolArgumentNumbers, FillTheWholeArgument)
{
    const NumberCase& c = GetParam();
    long whole = -77;
    EXPECT_EQ(ToolArguments::toWhole(c.text, whole), c.whole) << '"' << c.text << '"';
    EXPECT_EQ(whole, c.whole ? c.wholeValue : -77) << '"' << c.text << '"';
    double real = -77.0;
    EXPECT_EQ(ToolArguments::toReal(c.text, real), c.real) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(real, c.real ? c.realValue : -77.0) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolArgumentNumbers,
    ::testing::Values(NumberCase{"12", true, 12, true, 12.0}, NumberCase{"-3", true, -3, true, -3.0},
                      NumberCase{"0", true, 0, true, 0.0}, NumberCase{"2.5", false, 0, true, 2.5},
                      NumberCase{"1e3", false, 0, true, 1000.0}, NumberCase{"", false, 0, false, 0.0},
                      NumberCase{"12x", false, 0, false, 0.0}, NumberCase{"x12", false, 0, false, 0.0},
                      NumberCase{"3 ", false, 0, false, 0.0}));

struct SizeCase
{
    const char* text;
    bool ok;
    int width;
    int height;
};

class ToolArgumentSizes : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(ToolArgumentSizes, AreTwoNumbersAndNothingAfter)
{
    const SizeCase& c = GetParam();
    int width = -1, height = -1;
    EXPECT_EQ(ToolArguments::toSize(c.text, width, height), c.ok) << c.text;
    EXPECT_EQ(width, c.ok ? c.width : -1) << c.text;
    EXPECT_EQ(height, c.ok ? c.height : -1) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolArgumentSizes,
                         ::testing::Values(SizeCase{"640x480", true, 640, 480}, SizeCase{"1x1", true, 1, 1},
                                           SizeCase{"640x", false, 0, 0}, SizeCase{"640", false, 0, 0},
                                           SizeCase{"640x480x", false, 0, 0},
                                           SizeCase{"640*480", false, 0, 0}, SizeCase{"", false, 0, 0}));

TEST(ToolArguments, UsageErrorNamesTheProgramAndTheReason)
{
    const char* argv[] = {"velk-x"};
    const ToolArguments args(1, argv, "velk-x", "usage: velk-x OUT\n");
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    EXPECT_EQ(args.usageError("no output given"), ToolArguments::UsageError);
    EXPECT_EQ(err.text(), "velk-x: no output given\nusage: velk-x OUT\n");
    EXPECT_EQ(out.text(), "");
}

TEST(ToolArguments, UsageGoesToTheErrorStreamAndHelpToTheOutput)
{
    const char* argv[] = {"velk-x"};
    const ToolArguments args(1, argv, "velk-x", "usage: velk-x OUT\n");
    {
        StreamCapture out(std::cout);
        StreamCapture err(std::cerr);
        EXPECT_EQ(args.usage(), 2);
        EXPECT_EQ(err.text(), "usage: velk-x OUT\n");
        EXPECT_EQ(out.text(), "");
    }
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    EXPECT_EQ(args.help(), 0);
    EXPECT_EQ(out.text(), "usage: velk-x OUT\n");
    EXPECT_EQ(err.text(), "");
}

} // namespace
