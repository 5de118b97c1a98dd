#include "readers/VtkCollectionParser.h"

#include "readers/HeaderText.h"
#include "readers/VolumeFile.h"

#include <expat.h>
#include <osgDB/FileNameUtils>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

namespace ozmIO {

namespace {

struct State
{
    XML_Parser parser = nullptr;
    std::vector<VtkCollectionParser::Step>* steps = nullptr;
    std::string error;
    int depth = 0;
    bool collection = false;
};

void fail(State& s, const std::string& why)
{
    if (!s.error.empty()) return;
    s.error = "line " + std::to_string(XML_GetCurrentLineNumber(s.parser)) + ": " + why;
    XML_StopParser(s.parser, XML_FALSE);
}

void XMLCALL start(void* data, const XML_Char* name, const XML_Char** attrs)
{
    State& s = *static_cast<State*>(data);
    ++s.depth;
    if (!s.error.empty()) return;
    const auto attribute = [attrs](const char* key) -> const char* {
        for (int i = 0; attrs[i] != nullptr; i += 2) {
            if (std::strcmp(attrs[i], key) == 0) return attrs[i + 1];
        }
        return nullptr;
    };
    if (s.depth == 1) {
        const char* type = attribute("type");
        if (std::strcmp(name, "VTKFile") != 0 || type == nullptr || std::strcmp(type, "Collection") != 0)
            fail(s, "not a VTK collection (no VTKFile of type Collection)");
        return;
    }
    if (s.depth == 2 && std::strcmp(name, "Collection") == 0) s.collection = true;
    if (s.depth != 3 || std::strcmp(name, "DataSet") != 0) return;
    const char* file = attribute("file");
    if (file == nullptr || *file == '\0') {
        fail(s, "a DataSet without a file");
        return;
    }
    VtkCollectionParser::Step step;
    step.file = file;
    const char* time = attribute("timestep");
    if (time != nullptr &&
        (!HeaderText::toDouble(HeaderText::trim(time), step.time) || !std::isfinite(step.time))) {
        fail(s, std::string("timestep \"") + time + "\" is not a number");
        return;
    }
    s.steps->push_back(step);
}

void XMLCALL end(void* data, const XML_Char* /*name*/)
{
    --static_cast<State*>(data)->depth;
}

} // namespace

bool VtkCollectionParser::parse(const char* text, std::size_t size, std::vector<Step>& steps,
                                std::string& error)
{
    steps.clear();
    if (size > static_cast<std::size_t>(INT_MAX)) {
        error = "too large for a collection";
        return false;
    }
    State s;
    s.steps = &steps;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        error = "not enough memory to parse XML";
        return false;
    }
    s.parser = parser;
    XML_SetUserData(parser, &s);
    XML_SetElementHandler(parser, start, end);
    if (XML_Parse(parser, text, static_cast<int>(size), XML_TRUE) != XML_STATUS_OK && s.error.empty()) {
        std::ostringstream why;
        why << "line " << XML_GetCurrentLineNumber(parser) << ": not well-formed XML ("
            << XML_ErrorString(XML_GetErrorCode(parser)) << ")";
        s.error = why.str();
    }
    XML_ParserFree(parser);
    if (!s.error.empty()) {
        error = s.error;
        return false;
    }
    if (steps.empty()) {
        error = "a collection without data sets";
        return false;
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.time < b.time; });
    for (std::size_t i = 1; i < steps.size(); ++i) {
        if (steps[i].time == steps[i - 1].time) {
            std::ostringstream why;
            why << "several data sets at timestep " << steps[i].time << " (" << steps[i - 1].file << ", "
                << steps[i].file << "); data sets of several parts are not read";
            error = why.str();
            return false;
        }
    }
    return true;
}

bool VtkCollectionParser::read(const std::string& path, std::vector<Step>& steps, std::string& error)
{
    std::vector<unsigned char> bytes;
    // A collection lists files; anything of a volume's size is not one.
    if (!VolumeFile::readRange(path, 0, VolumeFile::WholeFileBytes + 1, bytes, error)) return false;
    if (bytes.size() > VolumeFile::WholeFileBytes) {
        error = "too large for a collection";
        return false;
    }
    if (!parse(reinterpret_cast<const char*>(bytes.data()), bytes.size(), steps, error)) return false;
    const std::string dir = osgDB::getFilePath(path);
    for (Step& step : steps) {
        if (!osgDB::isAbsolutePath(step.file) && !dir.empty()) step.file = osgDB::concatPaths(dir, step.file);
    }
    return true;
}

} // namespace ozmIO
