// The definitions that the shaders share with the C++ (shader/ShaderInterface.h): every shader
// file the build writes carries each of them, with the value the C++ was compiled with, before
// any of its own code; the shaders use the names rather than numbers of their own; and the
// programs the ray caster derives from the files at run time keep them.

#include "RaycasterFixture.h"

#include "shader/ShaderInterface.h"

#include <osg/Program>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

#define VELK_TEXT(x) #x
#define EXPANDED_TEXT(x) VELK_TEXT(x)

struct Definition
{
    const char* name;
    const char* value; // as the C++ sees it
    bool vertex;       // the vertex stage needs the name
    bool fragment;     // the fragment stage needs the name
};

const Definition kDefinitions[] = {
    {"VELK_TF_ENTRIES", EXPANDED_TEXT(VELK_TF_ENTRIES), true, true},
    {"VELK_OPAQUE_ALPHA", EXPANDED_TEXT(VELK_OPAQUE_ALPHA), true, false},
    {"VELK_OPAQUE_MARK", EXPANDED_TEXT(VELK_OPAQUE_MARK), false, true},
    {"VELK_UNIT_VOLUME", EXPANDED_TEXT(VELK_UNIT_VOLUME), false, false},
    {"VELK_UNIT_TF", EXPANDED_TEXT(VELK_UNIT_TF), false, false},
    {"VELK_UNIT_STEP_TABLE", EXPANDED_TEXT(VELK_UNIT_STEP_TABLE), false, false},
    {"VELK_UNIT_NORMALS", EXPANDED_TEXT(VELK_UNIT_NORMALS), false, false},
    {"VELK_UNIT_BRICKS", EXPANDED_TEXT(VELK_UNIT_BRICKS), false, false},
    {"VELK_UNIT_SEGMENT_TABLE", EXPANDED_TEXT(VELK_UNIT_SEGMENT_TABLE), false, false},
    {"VELK_SERIES_UNIT_TF", EXPANDED_TEXT(VELK_SERIES_UNIT_TF), false, false},
    {"VELK_CLIP_BOX_MIN", EXPANDED_TEXT(VELK_CLIP_BOX_MIN), false, true},
    {"VELK_CLIP_BOX_MAX", EXPANDED_TEXT(VELK_CLIP_BOX_MAX), false, true},
    {"VELK_CLIP_PLANE", EXPANDED_TEXT(VELK_CLIP_PLANE), false, true},
};

struct ShaderFile
{
    const char* name;
    bool fragment;
    bool series;
};

const ShaderFile kFiles[] = {{"raycaster.vsh", false, false},
                             {"raycaster.fsh", true, false},
                             {"raycasterAnimation.vsh", false, true},
                             {"raycasterAnimation.fsh", true, true}};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether `name` occurs in `text` as a whole identifier.
bool usesName(const std::string& text, const std::string& name)
{
    auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const bool before = at > 0 && identifier(text[at - 1]);
        const std::size_t end = at + name.size();
        const bool after = end < text.size() && identifier(text[end]);
        if (!before && !after) return true;
    }
    return false;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(ShaderInterface, EveryWrittenShaderDefinesWhatTheCppSees)
{
    const char* dataRoot = std::getenv("VELK_DATA_ROOT");
    ASSERT_NE(dataRoot, nullptr);
    for (const ShaderFile& file : kFiles) {
        SCOPED_TRACE(file.name);
        const std::string text = readFile(std::string(dataRoot) + "/shader/" + file.name);
        const std::vector<std::string> lines = splitLines(text);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("#version ", 0), 0u) << lines[0];
        // The definitions right after the version line, before any code of the file's own.
        const std::string prefix = "#define ";
        std::map<std::string, std::string> defined;
        std::size_t next = 1;
        for (; next < lines.size() && lines[next].rfind(prefix, 0) == 0; ++next) {
            const std::size_t space = lines[next].find(' ', prefix.size());
            ASSERT_NE(space, std::string::npos) << lines[next];
            defined[lines[next].substr(prefix.size(), space - prefix.size())] = lines[next].substr(space + 1);
        }
        if (file.series) {
            EXPECT_EQ(defined["TIME_SERIES"], "1");
            defined.erase("TIME_SERIES");
        }
        std::map<std::string, std::string> expected;
        for (const Definition& d : kDefinitions)
            expected[d.name] = d.value;
        // Every one of them, and none that the C++ does not know (a name added to the header
        // needs its line above).
        EXPECT_EQ(defined, expected);

        // The code after the definitions (without comments, which may name anything): the
        // names it needs, and no definition of them again.
        std::string body;
        for (; next < lines.size(); ++next)
            body += lines[next].substr(0, lines[next].find("//")) + "\n";
        for (const Definition& d : kDefinitions) {
            const bool needed = file.fragment ? d.fragment : d.vertex;
            if (needed) {
                EXPECT_TRUE(usesName(body, d.name)) << d.name;
            }
            EXPECT_EQ(body.find(std::string("#define ") + d.name), std::string::npos) << d.name;
        }
    }
}

class ShaderInterfaceScene : public ::testing::Test, public velktest::RaycasterFixture
{
protected:
    void SetUp() override
    {
        tree.writeImage("images/volume.osgb", *velktest::makeConstantVolume(8, 8, 8, 0.5f));
    }

    // Whether every shader of `program` defines each name with the C++'s value.
    static void expectDefinitions(const osg::Program* program)
    {
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(program->getNumShaders(), 2u);
        for (unsigned int i = 0; i < program->getNumShaders(); ++i) {
            const std::string& source = program->getShader(i)->getShaderSource();
            for (const Definition& d : kDefinitions) {
                EXPECT_NE(source.find(std::string("\n#define ") + d.name + " " + d.value + "\n"),
                          std::string::npos)
                    << program->getShader(i)->getName() << ": " << d.name;
            }
        }
    }
};

// The lit, the unlit and the segment programs are the files' text with definitions added.
TEST_F(ShaderInterfaceScene, RunTimeVariantsKeepTheDefinitions)
{
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig());
    ASSERT_TRUE(rc->isValid());
    expectDefinitions(rc->getProgram());
    rc->setLighting(false);
    expectDefinitions(rc->getProgram());
    std::vector<unsigned char> table(4 * VELK_TF_ENTRIES, 0);
    table[4 * 10 + 3] = 51;
    rc->setTransferFunction(table.data());
    ASSERT_TRUE(rc->drawsSegments());
    expectDefinitions(rc->getProgram());
    RayCaster::ClipRegion clip;
    clip.setPlaneEnabled(true);
    rc->setClip(clip);
    ASSERT_TRUE(rc->drawsClipped());
    expectDefinitions(rc->getProgram());
}

} // namespace
