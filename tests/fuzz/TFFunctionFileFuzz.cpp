// Fuzz target: the transfer-function file parser on arbitrary text. A file it takes must keep
// the promises the editor relies on (finite, ordered values, a range that is not empty), come
// back the same through the text the editor saves, and lay out onto a canvas and a table.
#include "tfeditor/TFFunctionFile.h"
#include "tfeditor/TFLookupTable.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool valid(const TFFunctionFile& file)
{
    if (!std::isfinite(file.dataMin) || !std::isfinite(file.dataMax) || !(file.dataMax > file.dataMin))
        return false;
    for (const TFFunctionFile::Trapezoid& t : file.trapezoids) {
        const double* v = t.corners;
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(v[i])) return false;
        if (!(v[0] <= v[1] && v[1] < v[2] && v[2] <= v[3])) return false;
        if (!(t.opacity >= 0.0 && t.opacity <= 1.0) || !t.color.isValid()) return false;
    }
    return true;
}

bool same(const TFFunctionFile& a, const TFFunctionFile& b)
{
    if (a.dataMin != b.dataMin || a.dataMax != b.dataMax || a.trapezoids.size() != b.trapezoids.size())
        return false;
    for (std::size_t k = 0; k < a.trapezoids.size(); ++k) {
        const TFFunctionFile::Trapezoid &s = a.trapezoids[k], &t = b.trapezoids[k];
        for (int i = 0; i < 4; ++i)
            if (s.corners[i] != t.corners[i]) return false;
        if (s.opacity != t.opacity || s.color != t.color) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString origin = QStringLiteral("fuzz");
    const std::string text(reinterpret_cast<const char*>(data), size);
    TFFunctionFile file;
    QString error;
    if (!TFFunctionFile::parse(text, origin, file, error)) {
        // A refusal says where: "<origin>:<line>: <reason>".
        if (!error.startsWith(origin + QLatin1Char(':')) || error.size() <= origin.size() + 3)
            __builtin_trap();
        return 0;
    }
    if (!valid(file)) __builtin_trap();

    // What the editor saves reads back as the same function.
    TFFunctionFile again;
    if (!TFFunctionFile::parse(file.toText(), origin, again, error) || !same(file, again)) __builtin_trap();

    // Onto the canvas of a data set of another range, and into the table.
    TFLookupTable table;
    table.resize(256.f, 100.f);
    const std::vector<TFLookupTable::Shape> shapes =
        file.toShapes(256.0, 100.0, file.dataMin - 1.0, file.dataMax * 0.5 + 0.5);
    if (shapes.size() != file.trapezoids.size()) __builtin_trap();
    table.rasterize(shapes);
    table.release();
    return 0;
}
