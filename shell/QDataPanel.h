#pragma once

#include "shell/DataFacts.h"

#include <QWidget>

class QFormLayout;

namespace ozmGUI {

// The Data panel: the facts of the data on screen (DataFacts), a row each, as selectable text.
class QDataPanel : public QWidget
{
    Q_OBJECT

public:
    explicit QDataPanel(QWidget* parent = nullptr);

    // Replaces the rows; no facts shows that nothing is open.
    void setFacts(const QList<DataFacts::Fact>& facts);
    const QList<DataFacts::Fact>& getFacts() const { return m_lFacts; }

private:
    QFormLayout* m_pLayout;
    QList<DataFacts::Fact> m_lFacts;
};

} // namespace ozmGUI
