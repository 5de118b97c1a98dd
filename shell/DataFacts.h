#pragma once

#include <QList>
#include <QString>

namespace ozmConf {
class Configuration;
}

namespace RayCaster {
class Raycaster;
}

namespace ozmGUI {

class StepTimes;

// What the Data panel lists of the data on screen, a name and a text each, in order: where it
// came from, its size, spacing, type, range, mean, masked points, variable and units, what the
// conversion did to it (the notes the converter keeps in the tree's configuration), its steps
// and times, and the memory its volume takes. A fact the tree does not know is left out.
class DataFacts
{
public:
    struct Fact
    {
        QString name;
        QString text;
    };

    // `opened` names what was opened (files, or "" for a tree), `tree` the data tree shown.
    static QList<Fact> collect(const ozmConf::Configuration& config, const RayCaster::Raycaster& raycaster,
                               const QString& opened, const QString& tree, const StepTimes& times);
    // The text of the fact `name`, or "" when there is none.
    static QString find(const QList<Fact>& facts, const QString& name);
};

} // namespace ozmGUI
