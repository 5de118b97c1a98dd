// The quantities' names on the command line and their units.
#include "flow/FlowQuantity.h"

#include <gtest/gtest.h>

using ozmFlow::FlowQuantity;

TEST(FlowQuantity, NamesReadBackAsTheirKind)
{
    for (FlowQuantity::Kind kind : FlowQuantity::all()) {
        FlowQuantity::Kind read = FlowQuantity::Speed;
        ASSERT_TRUE(FlowQuantity::fromName(FlowQuantity::name(kind), read)) << FlowQuantity::name(kind);
        EXPECT_EQ(read, kind);
    }
}

TEST(FlowQuantity, ListKeepsItsOrderOnceEach)
{
    std::vector<FlowQuantity::Kind> kinds;
    std::string error;
    ASSERT_TRUE(FlowQuantity::parseList("q-criterion,speed,q-criterion,w", kinds, error)) << error;
    EXPECT_EQ(kinds, (std::vector<FlowQuantity::Kind>{FlowQuantity::QCriterion, FlowQuantity::Speed,
                                                      FlowQuantity::W}));
    for (const char* bad : {"", "speed,", "speed,,u", "Speed", "q"}) {
        error.clear();
        EXPECT_FALSE(FlowQuantity::parseList(bad, kinds, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    FlowQuantity::parseList("speed,vortex", kinds, error);
    EXPECT_NE(error.find("\"vortex\""), std::string::npos) << error;
}

TEST(FlowQuantity, UnitsFollowFromVelocityAndLength)
{
    struct Case
    {
        FlowQuantity::Kind kind;
        const char* velocity;
        const char* length;
        const char* expected;
    };
    const Case cases[] = {
        {FlowQuantity::Speed, "m s-1", "m", "m s-1"},
        {FlowQuantity::V, "m/s", "", "m/s"},
        {FlowQuantity::Vorticity, "m s-1", "m", "s-1"},
        {FlowQuantity::Divergence, "m/s", "metres", "s-1"},
        {FlowQuantity::Helicity, "m s-1", "m", "m s-2"},
        {FlowQuantity::QCriterion, "m s-1", "m", "s-2"},
        {FlowQuantity::Lambda2, "m s-1", "m", "s-2"},
        {FlowQuantity::Vorticity, "cm s-1", "km", "(cm s-1)/(km)"},
        {FlowQuantity::QCriterion, "m s-1", "", ""},
        {FlowQuantity::Helicity, "", "m", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlowQuantity::units(c.kind, c.velocity, c.length), c.expected)
            << FlowQuantity::name(c.kind);
}
