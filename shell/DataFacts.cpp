#include "shell/DataFacts.h"

#include "ozmConf/Configuration.h"
#include "raycast/Raycaster.h"
#include "shell/StepTimes.h"

#include <osg/Image>

#include <QCoreApplication>
#include <QLocale>

#include <string>

namespace ozmGUI {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ozmGUI::DataFacts", text);
}

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

QString triple(const osg::Vec3f& v)
{
    return QStringLiteral("%1 × %2 × %3").arg(number(v.x()), number(v.y()), number(v.z()));
}

QString bytes(std::uint64_t count)
{
    return QLocale().formattedDataSize(static_cast<qint64>(count));
}

QString typeName(const osg::Image& image)
{
    switch (image.getDataType()) {
    case GL_FLOAT: return QStringLiteral("float32");
    case GL_UNSIGNED_BYTE: return QStringLiteral("uint8");
    case GL_BYTE: return QStringLiteral("int8");
    case GL_UNSIGNED_SHORT: return QStringLiteral("uint16");
    case GL_SHORT: return QStringLiteral("int16");
    case GL_UNSIGNED_INT: return QStringLiteral("uint32");
    case GL_INT: return QStringLiteral("int32");
    default: return QString();
    }
}

} // namespace

QList<DataFacts::Fact> DataFacts::collect(const ozmConf::Configuration& config,
                                          const RayCaster::Raycaster& raycaster, const QString& opened,
                                          const QString& tree, const StepTimes& times)
{
    QList<Fact> facts;
    const auto add = [&facts](const QString& name, const QString& text) {
        if (!text.isEmpty()) facts.append({name, text});
    };
    const auto text = [&config](const char* key) {
        std::string value;
        return config.getString(key, value) ? QString::fromStdString(value) : QString();
    };

    add(tr("Opened"), opened);
    add(tr("Data tree"), tree);
    add(tr("Source file"), text("FLOWFIELD_SOURCE_FILE"));
    add(tr("Source"), text("FLOWFIELD_SOURCE_TYPE"));
    const osg::Vec3f& dims = raycaster.getVolumeDims();
    add(tr("Dimensions"), tr("%1 × %2 × %3 voxels").arg(dims.x()).arg(dims.y()).arg(dims.z()));
    add(tr("Spacing"), triple(raycaster.getDataSpacing()));
    const float exaggeration = config.getOptionalFloat("FLOWFIELD_VERTICAL_EXAGGERATION", 1.f);
    if (exaggeration != 1.f) add(tr("Vertical exaggeration"), number(double(exaggeration)));
    if (const osg::Image* volume = raycaster.getVolumeImage()) add(tr("Stored as"), typeName(*volume));
    add(tr("Variable"), text("FLOWFIELD_DATA_VARIABLE"));
    add(tr("Units"), text("FLOWFIELD_DATA_UNITS"));
    float lo = 0.f, hi = 1.f;
    raycaster.getDataRange(lo, hi);
    add(tr("Data range"), QStringLiteral("%1 … %2").arg(number(double(lo)), number(double(hi))));
    if (config.hasKey("FLOWFIELD_DATA_MEAN"))
        add(tr("Mean"), number(double(config.getOptionalFloat("FLOWFIELD_DATA_MEAN", 0.f))));
    if (config.hasKey("FLOWFIELD_DATA_MASKED"))
        add(tr("Masked points"), QString::number(config.getOptionalUInt("FLOWFIELD_DATA_MASKED", 0)));
    QStringList notes;
    for (unsigned int i = 1;; ++i) {
        const QString note = text(("FLOWFIELD_SOURCE_NOTE_" + std::to_string(i)).c_str());
        if (note.isEmpty()) break;
        notes << note;
    }
    add(tr("Conversion"), notes.join(QLatin1Char('\n')));

    const unsigned int steps =
        raycaster.isSingleVolume() ? 1u : config.getOptionalUInt("FLOWFIELD_DATA_NUM_FILES", 0);
    add(tr("Steps"), QString::number(steps));
    if (!times.isEmpty()) {
        add(tr("Times"), times.size() == 1
                             ? times.label(0)
                             : QStringLiteral("%1 … %2").arg(times.label(0), times.label(times.size() - 1)));
    }
    if (const osg::Image* volume = raycaster.getVolumeImage()) {
        add(tr("Memory (CPU)"), bytes(volume->getTotalSizeInBytes()));
    } else {
        // A series' steps stream through to the GPU; the probe reads one of float values.
        const std::uint64_t step =
            std::uint64_t(dims.x()) * std::uint64_t(dims.y()) * std::uint64_t(dims.z()) * 4u;
        add(tr("Memory (CPU)"), tr("%1 for the step the probe reads").arg(bytes(step)));
    }
    add(tr("Memory (GPU)"), bytes(raycaster.getTextureBytes()));
    return facts;
}

QString DataFacts::find(const QList<Fact>& facts, const QString& name)
{
    for (const Fact& fact : facts) {
        if (fact.name == name) return fact.text;
    }
    return QString();
}

} // namespace ozmGUI
