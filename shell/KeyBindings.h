#pragma once

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QString>

namespace ozmGUI {

// Every key and mouse action of the program, as (key, what it does): one list for
// Help > Keys and Mouse and the view's on-screen help (h).
class KeyBindings
{
    Q_DECLARE_TR_FUNCTIONS(KeyBindings)

public:
    static QList<QPair<QString, QString>> list();
    // The list as an HTML table.
    static QString toHtml();
};

} // namespace ozmGUI
