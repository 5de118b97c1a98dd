#include "tfeditor/TFFunctionFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <toml++/toml.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sstream>
#include <system_error>
#include <utility>

namespace {

// Larger files are not transfer functions; reading stops there rather than filling memory.
const qint64 kMaxFileBytes = 1 << 20;

// What a corner may lie outside the canvas, less than a column.
const double kEdgeMargin = 1e-6;

// A value that went through data units comes back within rounding of a whole pixel when it
// started on one; it is put back there, so the column bounds of the table do not move.
double snapped(double pixels)
{
    const double whole = std::nearbyint(pixels);
    // The tolerance grows with the column: near 300 it is 0.00003, so 299.99999 becomes 300 while
    // 299.999 stays. Without this a top left corner at 300.00001 would be rounded up to column 301
    // by the lookup table.
    return std::abs(pixels - whole) < 1e-7 * std::max(1.0, std::abs(whole)) ? whole : pixels;
}

// Source lines count from 1 in toml++; 0 marks a node without a position, and then the caller's
// best known line is used.
long lineOf(const toml::node& node, long fallback)
{
    const long line = long(node.source().begin.line);
    return line > 0 ? line : fallback;
}

// Integers are accepted as well, so "data_max = 1" works. TOML also allows inf and nan, which are
// refused here; `value` has already been overwritten in that case.
bool number(const toml::node* node, double& value)
{
    if (!node) return false;
    if (auto f = node->as_floating_point()) {
        value = f->get();
    } else if (auto i = node->as_integer()) {
        value = double(i->get());
    } else {
        return false;
    }
    return std::isfinite(value);
}

} // namespace

// Maps columns linearly onto the data range: on a 512 wide canvas over 0..1000, x = 128 becomes
// 250. The sizes are divisors and must not be zero. The opacity is taken from the top left corner
// alone.
TFFunctionFile TFFunctionFile::fromShapes(const std::vector<TFLookupTable::Shape>& shapes, double width,
                                          double height, double dataMin, double dataMax)
{
    TFFunctionFile file;
    file.dataMin = dataMin;
    file.dataMax = dataMax;
    const double span = dataMax - dataMin;
    for (const TFLookupTable::Shape& shape : shapes) {
        // Incomplete shapes are dropped, so the result can be shorter than the input and indices
        // need not match.
        if (shape.corners.size() < 4) continue;
        Trapezoid t;
        for (int i = 0; i < 4; ++i)
            t.corners[i] = dataMin + shape.corners[i].x() / width * span;
        // A drag may leave the top a pixel below the canvas: no opacity either way.
        t.opacity = std::clamp((height - shape.corners[1].y()) / height, 0.0, 1.0);
        // Rebuilt from three components because the file format has no place for alpha.
        t.color = QColor(shape.color.red(), shape.color.green(), shape.color.blue());
        file.trapezoids.push_back(t);
    }
    return file;
}

// The range given here may differ from the one stored in the file: a corner at 250 lands on column
// 128 of 512 for 0..1000, but on column 256 for 0..500.
std::vector<TFLookupTable::Shape> TFFunctionFile::toShapes(double width, double height, double rangeMin,
                                                           double rangeMax) const
{
    std::vector<TFLookupTable::Shape> shapes;
    const double span = rangeMax - rangeMin;
    for (const Trapezoid& t : trapezoids) {
        double x[4];
        for (int i = 0; i < 4; ++i) {
            // An empty or reversed range has no usable scale, so every corner goes to column 0
            // instead of dividing by zero.
            const double column = span > 0.0 ? (t.corners[i] - rangeMin) / span * width : 0.0;
            // As far as a drag can take a corner: whole-shape drags stop where the truncated
            // column leaves the canvas, so a corner may lie up to (not at) a column outside.
            x[i] = std::clamp(snapped(column), -1.0 + kEdgeMargin, width + 1.0 - kEdgeMargin);
        }
        // Canvas y grows downwards: at height 512 an opacity of 0.25 puts the top at y = 384.
        const double top = snapped(height * (1.0 - std::clamp(t.opacity, 0.0, 1.0)));
        TFLookupTable::Shape shape;
        shape.corners << QPointF(x[0], height) << QPointF(x[1], top) << QPointF(x[2], top)
                      << QPointF(x[3], height);
        shape.color = t.color;
        shapes.push_back(shape);
    }
    return shapes;
}

bool TFFunctionFile::parse(const std::string& text, const QString& origin, TFFunctionFile& out,
                           QString& error)
{
    toml::table table;
    try {
        table = toml::parse(text, origin.toStdString());
    } catch (const toml::parse_error& err) {
        error = QStringLiteral("%1:%2: %3")
                    .arg(origin)
                    .arg(err.source().begin.line)
                    .arg(QString::fromStdString(std::string(err.description())));
        return false;
    }

    // Returns false itself, so that each check can set the message and leave in one statement.
    auto fail = [&](long line, const QString& reason) {
        error = QStringLiteral("%1:%2: %3").arg(origin).arg(line).arg(reason);
        return false;
    };

    TFFunctionFile file;
    const std::pair<const char*, double*> range[] = {{"data_min", &file.dataMin},
                                                     {"data_max", &file.dataMax}};
    for (const auto& [key, value] : range) {
        const toml::node* node = table.get(key);
        if (!node) return fail(1, QStringLiteral("\"%1\" is missing").arg(key));
        if (!number(node, *value))
            return fail(lineOf(*node, 1), QStringLiteral("\"%1\" must be a number").arg(key));
    }
    // Equal bounds are refused as well. The lookup below cannot give null, since the loop has
    // already found both keys.
    if (!(file.dataMax > file.dataMin)) {
        return fail(lineOf(*table.get("data_max"), 1),
                    QStringLiteral("\"data_max\" must be greater than \"data_min\""));
    }

    // The list is optional: a file with only the two bounds is valid and yields no trapezoids.
    if (const toml::node* list = table.get("trapezoid")) {
        const toml::array* array = list->as_array();
        if (!array || !array->is_array_of_tables()) {
            return fail(lineOf(*list, 1),
                        QStringLiteral("\"trapezoid\" must be a list of tables ([[trapezoid]])"));
        }
        for (const toml::node& entry : *array) {
            const toml::table& t = *entry.as_table();
            const long line = lineOf(entry, 1);
            Trapezoid trapezoid;

            const toml::node* corners = t.get("corners");
            const toml::array* c = corners ? corners->as_array() : nullptr;
            if (!c || c->size() != 4) {
                return fail(corners ? lineOf(*corners, line) : line,
                            QStringLiteral("\"corners\" must hold four data values"));
            }
            for (int i = 0; i < 4; ++i) {
                if (!number(c->get(size_t(i)), trapezoid.corners[i])) {
                    return fail(lineOf(*corners, line),
                                QStringLiteral("\"corners\" must hold four data values"));
                }
            }
            const double* v = trapezoid.corners;
            // Sides may be vertical but the top needs a width: 0.2, 0.2, 0.6, 0.6 passes, while
            // 0.2, 0.4, 0.4, 0.6 is refused.
            if (!(v[0] <= v[1] && v[1] < v[2] && v[2] <= v[3])) {
                return fail(lineOf(*corners, line),
                            QStringLiteral("\"corners\" must rise from the left foot to the right foot, "
                                           "with the top left below the top right"));
            }

            const toml::node* opacity = t.get("opacity");
            if (!opacity) return fail(line, QStringLiteral("\"opacity\" is missing"));
            if (!number(opacity, trapezoid.opacity) || trapezoid.opacity < 0.0 || trapezoid.opacity > 1.0) {
                return fail(lineOf(*opacity, line),
                            QStringLiteral("\"opacity\" must be a number from 0 to 1"));
            }

            const toml::node* color = t.get("color");
            const toml::array* rgb = color ? color->as_array() : nullptr;
            int parts[3] = {0, 0, 0};
            bool ok = rgb && rgb->size() == 3;
            for (int i = 0; ok && i < 3; ++i) {
                const toml::node* n = rgb->get(size_t(i));
                const auto* integer = n ? n->as_integer() : nullptr;
                // Stricter than number(): a float such as 230.0 is refused. The first bad
                // component ends the loop through `ok`.
                ok = integer && integer->get() >= 0 && integer->get() <= 255;
                if (ok) parts[i] = int(integer->get());
            }
            if (!ok) {
                return fail(color ? lineOf(*color, line) : line,
                            QStringLiteral("\"color\" must hold three whole numbers from 0 to 255"));
            }
            trapezoid.color = QColor(parts[0], parts[1], parts[2]);
            file.trapezoids.push_back(trapezoid);
        }
    }
    // Assigned only after every check has passed, which is what keeps the caller's object intact
    // on failure.
    out = file;
    return true;
}

bool TFFunctionFile::read(const QString& path, TFFunctionFile& out, QString& error)
{
    // A FIFO or a device would block or never end; a directory reads as nothing.
    const QFileInfo info(path);
    if (!info.exists()) {
        // There but out of reach (a folder that cannot be searched, a loop of links): say why.
        struct stat status;
        if (::stat(QFile::encodeName(path).constData(), &status) != 0 && errno != ENOENT &&
            errno != ENOTDIR) {
            error = QStringLiteral("%1: %2").arg(
                path, QString::fromStdString(std::error_code(errno, std::generic_category()).message()));
        } else {
            error = QStringLiteral("%1: no such file").arg(path);
        }
        return false;
    }
    if (!info.isFile()) {
        error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    if (info.size() > kMaxFileBytes) {
        error = QStringLiteral("%1: too large for a transfer function (%2 bytes)").arg(path).arg(info.size());
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    return parse(bytes.toStdString(), path, out, error);
}

// A toml::table sorts its keys, so the order of the insert calls does not decide the order in the
// text. The array keeps the order of the trapezoids.
std::string TFFunctionFile::toText() const
{
    toml::table table;
    table.insert("data_min", dataMin);
    table.insert("data_max", dataMax);
    toml::array list;
    for (const Trapezoid& t : trapezoids) {
        toml::table entry;
        entry.insert("corners", toml::array{t.corners[0], t.corners[1], t.corners[2], t.corners[3]});
        entry.insert("opacity", t.opacity);
        entry.insert("color", toml::array{t.color.red(), t.color.green(), t.color.blue()});
        list.push_back(std::move(entry));
    }
    // An empty array does not count as an array of tables, so parse() would refuse it; the key is
    // left out instead.
    if (!list.empty()) table.insert("trapezoid", std::move(list));

    std::ostringstream text;
    // Parsing discards these comment lines, so they are written afresh each time.
    text << "# velk transfer function: trapezoid corners are data values (left foot, top left,\n"
            "# top right, right foot) of the range data_min..data_max; opacity is that of the\n"
            "# flat top (0 to 1); color is red, green, blue (0 to 255).\n";
    text << table << "\n";
    return text.str();
}

bool TFFunctionFile::write(const QString& path, QString& error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const std::string text = toText();
    file.write(text.data(), qint64(text.size()));
    // The result of write() needs no check of its own: QSaveFile remembers a failed write and
    // commit() then returns false. The target is replaced only here.
    if (!file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
