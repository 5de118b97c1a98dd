#include "readers/VtkXmlImageParser.h"

#include "readers/HeaderText.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

namespace ozmIO {

namespace {

const char* const AppendedTag = "<AppendedData";

ScalarType xmlType(const std::string& name)
{
    static const std::map<std::string, ScalarType> types = {
        {"Int8", ScalarType::Int8},       {"UInt8", ScalarType::UInt8},     {"Int16", ScalarType::Int16},
        {"UInt16", ScalarType::UInt16},   {"Int32", ScalarType::Int32},     {"UInt32", ScalarType::UInt32},
        {"Float32", ScalarType::Float32}, {"Float64", ScalarType::Float64},
    };
    auto it = types.find(name);
    return it == types.end() ? ScalarType::Unknown : it->second;
}

bool numbers(const std::string& text, std::size_t count, std::vector<double>& out)
{
    out.clear();
    for (const std::string& word : HeaderText::words(text)) {
        double v = 0.0;
        if (!HeaderText::toDouble(word, v) || !std::isfinite(v)) return false;
        out.push_back(v);
    }
    return out.size() == count;
}

struct ParseState
{
    XML_Parser parser = nullptr;
    VtkImageLayout* layout = nullptr;
    std::string error;
    std::vector<std::string> stack;
    bool sawFile = false;
    bool sawImage = false;
    int pieces = 0;
    std::string wholeExtent;
    bool inArray = false;
};

const char* attribute(const XML_Char** attrs, const char* name)
{
    for (int i = 0; attrs[i] != nullptr; i += 2) {
        if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
    }
    return nullptr;
}

void fail(ParseState& s, const std::string& why)
{
    if (!s.error.empty()) return;
    s.error = "line " + std::to_string(XML_GetCurrentLineNumber(s.parser)) + ": " + why;
    XML_StopParser(s.parser, XML_FALSE);
}

bool extentDims(const std::string& text, std::array<std::uint64_t, 3>& dims)
{
    std::vector<double> e;
    if (!numbers(text, 6, e)) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const double lo = e[2 * i], hi = e[2 * i + 1];
        if (lo != std::floor(lo) || hi != std::floor(hi) || hi < lo || hi - lo >= double(INT_MAX))
            return false;
        dims[i] = static_cast<std::uint64_t>(hi - lo) + 1;
    }
    return true;
}

void readFileElement(ParseState& s, const XML_Char** attrs)
{
    VtkImageLayout& l = *s.layout;
    const char* type = attribute(attrs, "type");
    if (type == nullptr || std::strcmp(type, "ImageData") != 0) {
        fail(s, std::string("a VTK file of type ") + (type ? type : "(none)") +
                    "; only ImageData is read here" +
                    (type && std::strcmp(type, "Collection") == 0 ? " (a collection is a .pvd file)" : ""));
        return;
    }
    const char* order = attribute(attrs, "byte_order");
    if (order != nullptr) {
        if (std::strcmp(order, "BigEndian") == 0) {
            l.bigEndian = true;
        } else if (std::strcmp(order, "LittleEndian") != 0) {
            fail(s, std::string("byte_order ") + order + " is neither LittleEndian nor BigEndian");
            return;
        }
    }
    const char* header = attribute(attrs, "header_type");
    if (header != nullptr) {
        if (std::strcmp(header, "UInt64") == 0) {
            l.header64 = true;
        } else if (std::strcmp(header, "UInt32") != 0) {
            fail(s, std::string("header_type ") + header + " is neither UInt32 nor UInt64");
            return;
        }
    }
    const char* compressor = attribute(attrs, "compressor");
    if (compressor != nullptr && *compressor != '\0') {
        if (std::strcmp(compressor, "vtkZLibDataCompressor") != 0) {
            fail(s, std::string("compressor ") + compressor + " is not read (zlib is)");
            return;
        }
        l.compressed = true;
    }
    s.sawFile = true;
}

void readImageElement(ParseState& s, const XML_Char** attrs)
{
    VtkImageLayout& l = *s.layout;
    const char* extent = attribute(attrs, "WholeExtent");
    if (extent == nullptr || !extentDims(extent, l.dims)) {
        fail(s, std::string("WholeExtent \"") + (extent ? extent : "") +
                    "\" is not six whole numbers, low before high");
        return;
    }
    s.wholeExtent = HeaderText::trim(extent);
    std::vector<double> v;
    if (const char* origin = attribute(attrs, "Origin")) {
        if (!numbers(origin, 3, v)) {
            fail(s, std::string("Origin \"") + origin + "\" is not three numbers");
            return;
        }
        std::copy(v.begin(), v.end(), l.origin.begin());
    }
    if (const char* spacing = attribute(attrs, "Spacing")) {
        if (!numbers(spacing, 3, v) || std::find(v.begin(), v.end(), 0.0) != v.end()) {
            fail(s, std::string("Spacing \"") + spacing + "\" is not three numbers other than 0");
            return;
        }
        std::copy(v.begin(), v.end(), l.spacing.begin());
        l.hasSpacing = true;
    }
    if (const char* direction = attribute(attrs, "Direction")) {
        if (!numbers(direction, 9, v)) {
            fail(s, std::string("Direction \"") + direction + "\" is not nine numbers");
            return;
        }
        std::copy(v.begin(), v.end(), l.direction.begin());
        l.hasDirection = true;
    }
    s.sawImage = true;
}

void readArrayElement(ParseState& s, const XML_Char** attrs)
{
    VtkDataArray a;
    const char* name = attribute(attrs, "Name");
    a.name = name ? name : "";
    const char* type = attribute(attrs, "type");
    a.typeName = type ? type : "";
    a.type = xmlType(a.typeName);
    if (const char* components = attribute(attrs, "NumberOfComponents")) {
        std::uint64_t c = 0;
        if (!HeaderText::toUInt(HeaderText::trim(components), c) || c == 0 || c > 1024) {
            fail(s, "array " + a.name + ": NumberOfComponents " + components + " is not a count");
            return;
        }
        a.components = static_cast<unsigned int>(c);
    }
    const char* format = attribute(attrs, "format");
    const std::string f = format ? format : "";
    if (f == "ascii") {
        a.format = VtkDataArray::Format::Ascii;
    } else if (f == "binary") {
        a.format = VtkDataArray::Format::Binary;
    } else if (f == "appended") {
        a.format = VtkDataArray::Format::Appended;
        const char* offset = attribute(attrs, "offset");
        if (offset == nullptr || !HeaderText::toUInt(HeaderText::trim(offset), a.offset)) {
            fail(s, "array " + a.name + ": appended data without an offset");
            return;
        }
    } else {
        fail(s, "array " + a.name + ": format \"" + f + "\" is not ascii, binary or appended");
        return;
    }
    // The content starts after the start tag and ends where the end tag starts.
    const XML_Index at = XML_GetCurrentByteIndex(s.parser);
    a.begin = static_cast<std::size_t>(at + XML_GetCurrentByteCount(s.parser));
    a.end = a.begin;
    s.layout->arrays.push_back(a);
    s.inArray = true;
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attrs)
{
    ParseState& s = *static_cast<ParseState*>(data);
    const std::string element = name;
    const std::string parent = s.stack.empty() ? std::string() : s.stack.back();
    s.stack.push_back(element);
    if (!s.error.empty()) return;
    if (parent.empty()) {
        if (element != "VTKFile") {
            fail(s, "not a VTK XML file (its root is " + element + ")");
            return;
        }
        readFileElement(s, attrs);
    } else if (element == "ImageData" && parent == "VTKFile") {
        readImageElement(s, attrs);
    } else if (element == "Piece" && parent == "ImageData") {
        const char* extent = attribute(attrs, "Extent");
        if (++s.pieces > 1 ||
            (extent != nullptr && HeaderText::words(extent) != HeaderText::words(s.wholeExtent))) {
            fail(s, "pieces that cover part of the WholeExtent are not read");
        }
    } else if (element == "DataArray" && parent == "PointData" && s.stack.size() >= 3 &&
               s.stack[s.stack.size() - 3] == "Piece") {
        readArrayElement(s, attrs);
    } else if (element == "AppendedData" && parent == "VTKFile") {
        const char* encoding = attribute(attrs, "encoding");
        const std::string e = encoding ? encoding : "";
        if (e != "raw" && e != "base64") {
            fail(s, "appended data encoding \"" + e + "\" is neither raw nor base64");
            return;
        }
        s.layout->appendedBase64 = e == "base64";
    }
}

void XMLCALL endElement(void* data, const XML_Char* /*name*/)
{
    ParseState& s = *static_cast<ParseState*>(data);
    if (s.inArray && !s.stack.empty() && s.stack.back() == "DataArray") {
        s.layout->arrays.back().end = static_cast<std::size_t>(XML_GetCurrentByteIndex(s.parser));
        s.inArray = false;
    }
    if (!s.stack.empty()) s.stack.pop_back();
}

const char* find(const char* text, std::size_t size, const char* what)
{
    const std::size_t n = std::strlen(what);
    if (size < n) return nullptr;
    const char* end = text + size - n + 1;
    for (const char* p = text; p < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, what[0], static_cast<std::size_t>(end - p)));
        if (p == nullptr) return nullptr;
        if (std::memcmp(p, what, n) == 0) return p;
    }
    return nullptr;
}

} // namespace

bool VtkXmlImageParser::xmlEnd(const char* text, std::size_t size, std::size_t& end, bool& appended)
{
    appended = false;
    end = size;
    const char* tag = find(text, size, AppendedTag);
    if (tag == nullptr) return true;
    const char* close =
        static_cast<const char*>(std::memchr(tag, '>', size - static_cast<std::size_t>(tag - text)));
    if (close == nullptr) return false;
    if (close[-1] == '/') {
        end = static_cast<std::size_t>(close + 1 - text);
        return true;
    }
    const char* mark =
        static_cast<const char*>(std::memchr(close, '_', size - static_cast<std::size_t>(close - text)));
    if (mark == nullptr) return false;
    appended = true;
    end = static_cast<std::size_t>(mark + 1 - text);
    return true;
}

bool VtkXmlImageParser::parse(const char* text, std::size_t size, VtkImageLayout& layout, std::string& error)
{
    layout = VtkImageLayout();
    std::size_t end = 0;
    bool appended = false;
    if (!xmlEnd(text, size, end, appended)) {
        error = "the appended data have no '_' mark";
        return false;
    }
    // The XML before the appended data's mark, closed where the raw bytes begin.
    std::size_t xmlSize = end;
    std::string closing;
    if (appended) {
        const char* tag = find(text, size, AppendedTag);
        xmlSize = static_cast<std::size_t>(static_cast<const char*>(std::memchr(tag, '>', end)) + 1 - text);
        closing = "</AppendedData></VTKFile>";
        layout.hasAppended = true;
        layout.appendedStart = end;
    }

    ParseState state;
    state.layout = &layout;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        error = "not enough memory to parse XML";
        return false;
    }
    state.parser = parser;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, startElement, endElement);
    bool ok = true;
    std::size_t done = 0;
    // Expat counts in int: long inline arrays go in pieces.
    const std::size_t piece = std::size_t(1) << 30;
    while (ok && done < xmlSize) {
        const std::size_t n = std::min(piece, xmlSize - done);
        ok = XML_Parse(parser, text + done, static_cast<int>(n), XML_FALSE) == XML_STATUS_OK;
        done += n;
    }
    if (ok)
        ok = XML_Parse(parser, closing.data(), static_cast<int>(closing.size()), XML_TRUE) == XML_STATUS_OK;
    if (!ok && state.error.empty()) {
        std::ostringstream why;
        why << "line " << XML_GetCurrentLineNumber(parser) << ": not well-formed XML ("
            << XML_ErrorString(XML_GetErrorCode(parser)) << ")";
        state.error = why.str();
    }
    XML_ParserFree(parser);
    if (!state.error.empty()) {
        error = state.error;
        return false;
    }
    if (!state.sawFile || !state.sawImage) {
        error = "no ImageData element";
        return false;
    }
    if (layout.arrays.empty()) {
        error = "no point data arrays";
        return false;
    }
    for (const VtkDataArray& a : layout.arrays) {
        if (a.format == VtkDataArray::Format::Appended && !layout.hasAppended) {
            error = "array " + a.name + " is appended, but the file has no appended data";
            return false;
        }
    }
    return true;
}

} // namespace ozmIO
