#include "shell/ViewFile.h"

#include "ozmUtil/SafeFileWriter.h"

#include <QFile>
#include <QFileInfo>

#include <toml++/toml.h>

#include <cmath>
#include <cstdint>
#include <sstream>

namespace ozmGUI {

namespace {

// A view is a few hundred bytes; larger files are not views.
const qint64 kMaxFileBytes = 1 << 20;

long lineOf(const toml::node* node, long fallback)
{
    const long line = node != nullptr ? long(node->source().begin.line) : 0;
    return line > 0 ? line : fallback;
}

bool number(const toml::node* node, double& value)
{
    if (node == nullptr) return false;
    if (const auto* f = node->as_floating_point()) {
        value = f->get();
    } else if (const auto* i = node->as_integer()) {
        value = double(i->get());
    } else {
        return false;
    }
    return std::isfinite(value);
}

bool vector3(const toml::node* node, osg::Vec3d& value)
{
    const toml::array* list = node != nullptr ? node->as_array() : nullptr;
    if (list == nullptr || list->size() != 3) return false;
    for (int i = 0; i < 3; ++i) {
        if (!number(list->get(size_t(i)), value[i])) return false;
    }
    return true;
}

toml::array array3(const osg::Vec3d& v)
{
    return toml::array{v.x(), v.y(), v.z()};
}

toml::array array3(const osg::Vec3f& v)
{
    return toml::array{double(v.x()), double(v.y()), double(v.z())};
}

osg::Vec3f toFloat(const osg::Vec3d& v)
{
    return {float(v.x()), float(v.y()), float(v.z())};
}

// Reads the parts of a view from its TOML table, reporting the first that is wrong.
class Reader
{
public:
    Reader(const toml::table& root, const QString& origin, QString& error)
        : _root(root), _origin(origin), _error(error)
    {
    }

    bool fail(const toml::node* at, const QString& reason)
    {
        _error = QStringLiteral("%1:%2: %3").arg(_origin).arg(lineOf(at, 1)).arg(reason);
        return false;
    }

    const toml::table* section(const char* name)
    {
        const toml::node* node = _root.get(name);
        if (node == nullptr) {
            fail(nullptr, QStringLiteral("[%1] is missing").arg(QLatin1String(name)));
            return nullptr;
        }
        if (!node->is_table()) {
            fail(node, QStringLiteral("\"%1\" must be a table ([%1])").arg(QLatin1String(name)));
            return nullptr;
        }
        return node->as_table();
    }

    bool vec(const toml::table& table, const char* key, osg::Vec3d& value)
    {
        const toml::node* node = table.get(key);
        if (node == nullptr) return fail(&table, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
        if (!vector3(node, value))
            return fail(node, QStringLiteral("\"%1\" must hold three numbers").arg(QLatin1String(key)));
        return true;
    }

    bool real(const toml::table& table, const char* key, double& value)
    {
        const toml::node* node = table.get(key);
        if (node == nullptr) return fail(&table, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
        if (!number(node, value))
            return fail(node, QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key)));
        return true;
    }

    bool flag(const toml::table& table, const char* key, bool& value)
    {
        const toml::node* node = table.get(key);
        if (node == nullptr) return fail(&table, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
        if (!node->is_boolean())
            return fail(node, QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        value = node->as_boolean()->get();
        return true;
    }

    // One of two words; `value` is whether it is the first.
    bool choice(const toml::table& table, const char* key, const char* first, const char* second, bool& value)
    {
        const toml::node* node = table.get(key);
        const auto* text = node != nullptr ? node->as_string() : nullptr;
        if (text == nullptr || (text->get() != first && text->get() != second)) {
            return fail(node != nullptr ? node : &table,
                        QStringLiteral("\"%1\" must be \"%2\" or \"%3\"")
                            .arg(QLatin1String(key), QLatin1String(first), QLatin1String(second)));
        }
        value = text->get() == first;
        return true;
    }

private:
    const toml::table& _root;
    const QString& _origin;
    QString& _error;
};

} // namespace

bool ViewFile::parse(const std::string& text, const QString& origin, ViewFile& out, QString& error)
{
    toml::table root;
    try {
        root = toml::parse(text, origin.toStdString());
    } catch (const toml::parse_error& err) {
        error = QStringLiteral("%1:%2: %3")
                    .arg(origin)
                    .arg(err.source().begin.line)
                    .arg(QString::fromStdString(std::string(err.description())));
        return false;
    }
    Reader reader(root, origin, error);
    ViewFile view;

    if (!reader.flag(root, "lighting", view.lighting)) return false;
    const toml::node* background = root.get("background");
    const toml::array* rgb = background != nullptr ? background->as_array() : nullptr;
    int parts[3] = {0, 0, 0};
    bool ok = rgb != nullptr && rgb->size() == 3;
    for (int i = 0; ok && i < 3; ++i) {
        const toml::node* n = rgb->get(size_t(i));
        const auto* integer = n != nullptr ? n->as_integer() : nullptr;
        ok = integer != nullptr && integer->get() >= 0 && integer->get() <= 255;
        if (ok) parts[i] = int(integer->get());
    }
    if (!ok)
        return reader.fail(background,
                           QStringLiteral("\"background\" must hold three whole numbers from 0 to 255"));
    view.background = QColor(parts[0], parts[1], parts[2]);

    const toml::table* camera = reader.section("camera");
    if (camera == nullptr || !reader.vec(*camera, "eye", view.eye) ||
        !reader.vec(*camera, "centre", view.centre) || !reader.vec(*camera, "up", view.up) ||
        !reader.choice(*camera, "projection", "orthographic", "perspective", view.orthographic) ||
        !reader.real(*camera, "view_angle", view.fieldOfView))
        return false;
    if ((view.eye - view.centre).length2() == 0.0)
        return reader.fail(camera->get("eye"), QStringLiteral("\"eye\" must differ from \"centre\""));
    if (view.up.length2() == 0.0)
        return reader.fail(camera->get("up"), QStringLiteral("\"up\" must not be zero"));

    const toml::table* volume = reader.section("volume");
    osg::Vec3d size;
    if (volume == nullptr || !reader.vec(*volume, "size", size)) return false;
    view.volumeSize = toFloat(size);

    const toml::table* clip = reader.section("clip");
    osg::Vec3d lower, upper, normal;
    double offset = 0.0;
    bool plane = false, front = true;
    if (clip == nullptr || !reader.vec(*clip, "box_min", lower) || !reader.vec(*clip, "box_max", upper) ||
        !reader.flag(*clip, "plane", plane) || !reader.vec(*clip, "plane_normal", normal) ||
        !reader.real(*clip, "plane_offset", offset) ||
        !reader.choice(*clip, "plane_keeps", "front", "behind", front))
        return false;
    if (normal.length2() == 0.0)
        return reader.fail(clip->get("plane_normal"), QStringLiteral("\"plane_normal\" must not be zero"));
    view.clip.setBox(toFloat(lower), toFloat(upper));
    view.clip.setPlane(toFloat(normal), float(offset), front);
    view.clip.setPlaneEnabled(plane);

    if (const toml::node* part = root.get("slices")) {
        const toml::table* slices = part->as_table();
        if (slices == nullptr)
            return reader.fail(part, QStringLiteral("\"slices\" must be a table ([slices])"));
        const toml::array* shown =
            slices->get("shown") != nullptr ? slices->get("shown")->as_array() : nullptr;
        const toml::array* index =
            slices->get("index") != nullptr ? slices->get("index")->as_array() : nullptr;
        bool ok = shown != nullptr && index != nullptr && shown->size() == 3 && index->size() == 3;
        for (std::size_t i = 0; ok && i < 3; ++i) {
            const auto* on = shown->get(i) != nullptr ? shown->get(i)->as_boolean() : nullptr;
            const auto* at = index->get(i) != nullptr ? index->get(i)->as_integer() : nullptr;
            ok = on != nullptr && at != nullptr && at->get() >= 0 && at->get() <= 1000000;
            if (ok) {
                view.slices.shown[i] = on->get();
                view.slices.index[i] = int(at->get());
            }
        }
        if (!ok)
            return reader.fail(part,
                               QStringLiteral("\"shown\" must hold three true or false and \"index\" three "
                                              "voxel indices"));
        bool table = true;
        if (!reader.flag(*slices, "volume", view.slices.volume) ||
            !reader.choice(*slices, "colouring", "table", "grey", table) ||
            !reader.real(*slices, "level", view.slices.level) ||
            !reader.real(*slices, "width", view.slices.width) ||
            !reader.flag(*slices, "nearest", view.slices.nearest))
            return false;
        view.slices.grey = !table;
        view.hasSlices = true;
    }

    if (const toml::node* table = root.get("transfer_function")) {
        if (!table->is_table())
            return reader.fail(table,
                               QStringLiteral("\"transfer_function\" must be a table ([transfer_function])"));
        // The table's own reader checks it, as it checks a table file.
        std::ostringstream part;
        part << *table->as_table();
        if (!TFFunctionFile::parse(part.str(), origin + QStringLiteral(" [transfer_function]"), view.table,
                                   error))
            return false;
        view.hasTable = true;
    }
    out = view;
    return true;
}

bool ViewFile::read(const QString& path, ViewFile& out, QString& error)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        error =
            QStringLiteral("%1: %2").arg(path, info.exists() ? QStringLiteral("not a regular file")
                                                             : QStringLiteral("No such file or directory"));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) {
        error = QStringLiteral("%1: too large for a view").arg(path);
        return false;
    }
    return parse(bytes.toStdString(), path, out, error);
}

std::string ViewFile::toText() const
{
    toml::table root;
    root.insert("lighting", lighting);
    root.insert("background", toml::array{background.red(), background.green(), background.blue()});
    toml::table camera;
    camera.insert("eye", array3(eye));
    camera.insert("centre", array3(centre));
    camera.insert("up", array3(up));
    camera.insert("projection", orthographic ? "orthographic" : "perspective");
    camera.insert("view_angle", fieldOfView);
    root.insert("camera", std::move(camera));
    toml::table volume;
    // Voxel counts, whole numbers.
    volume.insert("size", toml::array{std::int64_t(volumeSize.x()), std::int64_t(volumeSize.y()),
                                      std::int64_t(volumeSize.z())});
    root.insert("volume", std::move(volume));
    toml::table region;
    region.insert("box_min", array3(clip.getBoxMin()));
    region.insert("box_max", array3(clip.getBoxMax()));
    region.insert("plane", clip.isPlaneEnabled());
    region.insert("plane_normal", array3(clip.getPlaneNormal()));
    region.insert("plane_offset", double(clip.getPlaneOffset()));
    region.insert("plane_keeps", clip.getPlaneKeepsFront() ? "front" : "behind");
    root.insert("clip", std::move(region));
    if (hasSlices) {
        toml::table planes;
        planes.insert("shown", toml::array{slices.shown[0], slices.shown[1], slices.shown[2]});
        planes.insert("index", toml::array{std::int64_t(slices.index[0]), std::int64_t(slices.index[1]),
                                           std::int64_t(slices.index[2])});
        planes.insert("volume", slices.volume);
        planes.insert("colouring", slices.grey ? "grey" : "table");
        planes.insert("level", slices.level);
        planes.insert("width", slices.width);
        planes.insert("nearest", slices.nearest);
        root.insert("slices", std::move(planes));
    }
    if (hasTable) root.insert("transfer_function", toml::parse(table.toText()));

    std::ostringstream text;
    text << "# velk view: the camera in world coordinates, the clip and the slices for a volume of\n"
            "# [volume] size, the lighting, the background and the transfer function.\n";
    text << root << "\n";
    return text.str();
}

bool ViewFile::write(const QString& path, QString& error) const
{
    const std::string text = toText();
    std::string why;
    if (ozmUtil::SafeFileWriter::writeFile(QFile::encodeName(path).toStdString(), text.data(), text.size(),
                                           why))
        return true;
    error = QString::fromStdString(why);
    return false;
}

bool ViewFile::operator==(const ViewFile& other) const
{
    return eye == other.eye && centre == other.centre && up == other.up &&
           orthographic == other.orthographic && fieldOfView == other.fieldOfView &&
           volumeSize == other.volumeSize && clip == other.clip && lighting == other.lighting &&
           background == other.background && hasSlices == other.hasSlices &&
           (!hasSlices || slices == other.slices) && hasTable == other.hasTable &&
           (!hasTable || table.toText() == other.table.toText());
}

} // namespace ozmGUI
