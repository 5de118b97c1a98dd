#include "shell/QDataPanel.h"

#include <QFormLayout>
#include <QLabel>

namespace ozmGUI {

QDataPanel::QDataPanel(QWidget* parent) : QWidget(parent), m_pLayout(new QFormLayout(this))
{
    m_pLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    setFacts({});
}

void QDataPanel::setFacts(const QList<DataFacts::Fact>& facts)
{
    m_lFacts = facts;
    while (m_pLayout->rowCount() > 0)
        m_pLayout->removeRow(0);
    if (facts.isEmpty()) {
        m_pLayout->addRow(new QLabel(tr("No data is open."), this));
        return;
    }
    for (const DataFacts::Fact& fact : facts) {
        auto* text = new QLabel(fact.text, this);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_pLayout->addRow(fact.name + QLatin1Char(':'), text);
    }
}

} // namespace ozmGUI
