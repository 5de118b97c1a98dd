/*
 * Checks how configuration text becomes typed values and how the manager finds, reads and refuses
 * configuration files. The value tests go through load(), which parses a string; the file tests
 * build a temporary tree, set the search environment and call loadConfig(). Each test asks for
 * instance(true) first, so that it does not depend on what an earlier one loaded. Messages are
 * part of the contract here: their text, severity and number are compared, so rewording one in the
 * loader means changing it here too.
 */
#include "ozmConf/ConfigManager.h"

#include "NotifyCapture.h"
#include "TestTree.h"

#include <gtest/gtest.h>
#include <osgDB/FileUtils>

#include <sys/stat.h>

using ozmConf::ConfigManager;
using ozmConf::Configuration;

namespace {

// A failed parse is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value; the caller then gets whatever getConfig() holds, which may be null.
Configuration* load(const std::string& text)
{
    ConfigManager* manager = ConfigManager::instance(true);
    EXPECT_TRUE(manager->loadConfigFromString(text, "test.ozmConf"));
    return manager->getConfig();
}

struct TypeCase
{
    // The right-hand side of the assignment, pasted after "KEY = ".
    const char* toml;
    osg::Uniform::Type type; // UNDEFINED: not a uniform
};

class ValueTypes : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P(ValueTypes, TomlTypeGivesUniformType)
{
    Configuration* config = load(std::string("KEY = ") + GetParam().toml);
    ASSERT_NE(config, nullptr);
    osg::Uniform* u = config->getUniform("KEY");
    if (GetParam().type == osg::Uniform::UNDEFINED) {
        EXPECT_EQ(u, nullptr);
        return;
    }
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->getType(), GetParam().type);
    EXPECT_EQ(u->getName(), "KEY");
    std::string s;
    // A key that became a uniform must not be answered as a string as well.
    EXPECT_FALSE(config->getString("KEY", s));
}

// Whole numbers from 0 up give an unsigned uniform and negative ones a signed one. 4294967295 is
// the largest value 32 bits hold; one more must give no uniform rather than wrap to 0. Arrays of
// two to four numbers become float vectors even when integers and floats are mixed, while five
// numbers, or strings, give none.
INSTANTIATE_TEST_SUITE_P(
    Config, ValueTypes,
    ::testing::Values(TypeCase{"true", osg::Uniform::BOOL}, TypeCase{"0", osg::Uniform::UNSIGNED_INT},
                      TypeCase{"4294967295", osg::Uniform::UNSIGNED_INT}, TypeCase{"-3", osg::Uniform::INT},
                      TypeCase{"0.5", osg::Uniform::FLOAT}, TypeCase{"[1, 2.5]", osg::Uniform::FLOAT_VEC2},
                      TypeCase{"[128, 128, 64]", osg::Uniform::FLOAT_VEC3},
                      TypeCase{"[1.0, 0.0, 0.0, 1.0]", osg::Uniform::FLOAT_VEC4},
                      TypeCase{"\"text\"", osg::Uniform::UNDEFINED},
                      TypeCase{"[1, 2, 3, 4, 5]", osg::Uniform::UNDEFINED},
                      TypeCase{"[\"a\", \"b\"]", osg::Uniform::UNDEFINED},
                      TypeCase{"4294967296", osg::Uniform::UNDEFINED}));

TEST(Configuration, ValuesReadBack)
{
    Configuration* config = load("F = 0.25\nU = 7\nI = -7\nB = false\nV = [256, 128, 64.5]\nS = \"a b\"\n");
    float f = 0.f;
    unsigned int u = 0;
    int i = 0;
    // Starts as true, so that the false read below proves the variable was written.
    bool b = true;
    osg::Vec3f v;
    std::string s;
    EXPECT_TRUE(config->getUniform("F")->get(f));
    EXPECT_FLOAT_EQ(f, 0.25f);
    EXPECT_TRUE(config->getUniform("U")->get(u));
    EXPECT_EQ(u, 7u);
    EXPECT_TRUE(config->getUniform("I")->get(i));
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(config->getUniform("B")->get(b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(config->getUniform("V")->get(v));
    EXPECT_EQ(v, osg::Vec3f(256.f, 128.f, 64.5f));
    EXPECT_TRUE(config->getString("S", s));
    EXPECT_EQ(s, "a b");
    // One object per key, so the same uniform can be shared by everyone who adds it.
    EXPECT_EQ(config->getUniform("F"), config->getUniform("F"));
}

// A key of the wrong type gives two messages, a FATAL one that it cannot be found and a WARN one
// naming both types; an absent key gives only the first. Two mistyped keys and one absent key make
// 2 + 2 + 1 = 5 lines. COUNT = 2.0 also shows that a float is not converted to uint, even when its
// value is whole.
TEST(Configuration, MissingAndMistypedKeysAreReported)
{
    Configuration* config = load("COUNT = 2.0\nNAME = 3\n");
    // The capture starts after the load, so that only messages from the lookups are counted.
    velktest::NotifyCapture log;
    unsigned int count = 0;
    std::string name;
    float absent = 0.f;
    EXPECT_FALSE(config->requireUInt("Caller::method()", "COUNT", count));
    EXPECT_FALSE(config->requireString("Caller::method()", "NAME", name));
    EXPECT_FALSE(config->requireFloat("Caller::method()", "ABSENT", absent));
    ASSERT_EQ(log.lines().size(), 5u) << log.dump();
    EXPECT_EQ(log.lines()[0].text, "Caller::method(): Param \"COUNT\" cannot be found within Config.");
    EXPECT_EQ(log.lines()[0].severity, osg::FATAL);
    EXPECT_EQ(log.lines()[1].text,
              "Caller::method(): Param \"COUNT\" is of type float in Config, but uint is expected.");
    EXPECT_EQ(log.lines()[1].severity, osg::WARN);
    EXPECT_EQ(log.lines()[2].text, "Caller::method(): Param \"NAME\" cannot be found within Config.");
    EXPECT_EQ(log.lines()[3].text,
              "Caller::method(): Param \"NAME\" is of type uint in Config, but string is expected.");
    EXPECT_EQ(log.lines()[4].text, "Caller::method(): Param \"ABSENT\" cannot be found within Config.");
}

TEST(ConfigManager, ParseErrorNamesLineAndColumnAndLeavesNoConfig)
{
    velktest::TestTree tree;
    tree.writeText("config/velk.ozmConf", "A = 1\nB = = 2\n");
    velktest::ScopedEnv env("FARROW_FILE_PATH", tree.root().c_str());
    ConfigManager* manager = ConfigManager::instance(true);
    // A good configuration is loaded first, so the null check below proves that a failed load
    // drops the old one instead of leaving it in use.
    ASSERT_TRUE(manager->loadConfigFromString("OLD = 1", "old"));
    velktest::NotifyCapture log;
    EXPECT_FALSE(manager->loadConfig("osgVelk/config/velk.ozmConf"));
    EXPECT_EQ(manager->getConfig(), nullptr);
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_EQ(log.lines()[0].severity, osg::WARN);
    // The faulty line is the second one, hence ":2:"; the column after it is not pinned to a
    // number.
    EXPECT_NE(log.lines()[0].text.find(tree.path("config/velk.ozmConf") + ":2:"), std::string::npos)
        << log.lines()[0].text;
}

TEST(ConfigManager, MissingFileIsReportedWithItsPath)
{
    velktest::TestTree tree;
    velktest::ScopedEnv env("FARROW_FILE_PATH", tree.root().c_str());
    ConfigManager* manager = ConfigManager::instance(true);
    velktest::NotifyCapture log;
    EXPECT_FALSE(manager->loadConfig("osgVelk/config/velk.ozmConf"));
    EXPECT_EQ(manager->getConfig(), nullptr);
    EXPECT_EQ(log.count("ConfigManager::loadConfig(): cannot find configuration file "
                        "\"osgVelk/config/velk.ozmConf\"",
                        osg::WARN),
              1)
        << log.dump();
}

// What stands where the configuration should be but is no file is refused at once (a FIFO
// would block the caller until something is written to it), naming the path.
class NotAFile : public ::testing::TestWithParam<const char*>
{
};

// Both kinds exist at the searched path, so the refusal must come from the file type and not from
// a failed search.
TEST_P(NotAFile, IsRefusedNamingItsPath)
{
    velktest::TestTree tree;
    const std::string path = tree.path("config/velk.ozmConf");
    const std::string kind = GetParam();
    if (kind == "fifo") {
        // Neither mkfifo() nor mkdir() creates parent folders, so the tree must already have the
        // one that holds this path.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    velktest::ScopedEnv env("FARROW_FILE_PATH", tree.root().c_str());
    ConfigManager* manager = ConfigManager::instance(true);
    velktest::NotifyCapture log;
    EXPECT_FALSE(manager->loadConfig("osgVelk/config/velk.ozmConf"));
    EXPECT_EQ(manager->getConfig(), nullptr);
    EXPECT_EQ(log.count("ConfigManager::loadConfig(): cannot read configuration file \"" + path +
                            "\": not a regular file",
                        osg::WARN),
              1)
        << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotAFile, ::testing::Values("fifo", "directory"));

TEST(ConfigManager, RelativePathResolvesUnderFarrowFilePathFirst)
{
    velktest::TestTree tree;
    // The value names the place the file was put, which lets the test tell which file was read.
    tree.writeText("config/velk.ozmConf", "WHERE = \"farrow\"\n");
    velktest::ScopedEnv env("FARROW_FILE_PATH", tree.root().c_str());
    ConfigManager* manager = ConfigManager::instance(true);
    ASSERT_TRUE(manager->loadConfig("osgVelk/config/velk.ozmConf"));
    std::string where;
    EXPECT_TRUE(manager->getConfig()->getString("WHERE", where));
    EXPECT_EQ(where, "farrow");
}

TEST(ConfigManager, RelativePathFallsBackToDataFileSearch)
{
    velktest::TestTree tree;
    tree.writeText("config/velk.ozmConf", "WHERE = \"search\"\n");
    velktest::ScopedEnv env("FARROW_FILE_PATH", nullptr);
    osgDB::FilePathList& paths = osgDB::getDataFilePathList();
    paths.push_front(tree.root());
    ConfigManager* manager = ConfigManager::instance(true);
    // The result is kept and asserted only after the path is removed. The list is shared by the
    // whole process, and an ASSERT that returned early would leave this tree in it for later
    // tests.
    const bool loaded = manager->loadConfig("osgVelk/config/velk.ozmConf");
    paths.pop_front();
    ASSERT_TRUE(loaded);
    std::string where;
    EXPECT_TRUE(manager->getConfig()->getString("WHERE", where));
    EXPECT_EQ(where, "search");
}

} // namespace
